// Arbitrary bytes through the decoder, as an answer arrives off the wire, and through an encode
// and decode round trip, which must give the bytes back followed by their filler.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/TextCodec.h"

namespace {

// A zero-terminated copy in a buffer of exactly its size, so any read past it is seen.
char* TextCopy(const uint8_t* data, size_t size) {
    char* text = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(text, data, size);
    text[size] = '\0';
    return text;
}

void DecodeArbitraryText(const uint8_t* data, size_t size) {
    char* text = TextCopy(data, size);
    const size_t groups = std::strlen(text) / 4;
    char* decoded = lumoreco::common::DecodeText(text);
    if (decoded == nullptr) std::abort();
    // The whole decoded data and its zero byte are there.
    if (decoded[groups * 3] != '\0') std::abort();
    if (std::strlen(text) != groups * 4 && std::memchr(text, 0, groups * 4) == nullptr) std::abort();
    std::free(decoded);
    std::free(text);
}

void RoundTrip(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return;
    const auto length = static_cast<int32_t>(size);
    char* encoded = lumoreco::common::EncodeText(length, data);
    if (encoded == nullptr) std::abort();
    const size_t encodedLength = std::strlen(encoded);
    const size_t filled = (size + 2) / 3 * 3;
    if (encodedLength != filled / 3 * 4 || std::memchr(encoded, '=', encodedLength) != nullptr) std::abort();

    char* decoded = lumoreco::common::DecodeText(encoded);
    if (decoded == nullptr) std::abort();
    if (std::memcmp(decoded, data, size) != 0) std::abort();
    for (size_t i = size; i < filled; ++i) {
        if (decoded[i] != '=') std::abort();
    }
    if (decoded[filled] != '\0') std::abort();
    std::free(decoded);
    std::free(encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecodeArbitraryText(data, size);
    RoundTrip(data, size);
    return 0;
}
