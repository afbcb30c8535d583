/*
 * Converts between the wire's encoded text and plain strings through the common codec. Decoding
 * checks the whole body before the codec sees it, and both directions hold the codec's buffer in a
 * CodecText while its text is copied into a std::string.
 */
#include "wire/WireCodec.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/TextCodec.h"

namespace lumoreco::server {

namespace {

bool IsAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

bool DecodeRequestBody(std::string_view encoded, std::string& text, std::string* error) {
    text.clear();
    if (encoded.size() % 4 != 0) {
        if (error != nullptr) *error = "body length is not a multiple of four";
        return false;
    }
    for (char c : encoded) {
        // "=" is refused too. An empty body passes both checks and still goes through the codec.
        if (!IsAlphabet(c)) {
            if (error != nullptr) *error = "body holds a character outside the alphabet";
            return false;
        }
    }
    // The codec consumes a writable, zero-terminated copy.
    std::vector<char> work(encoded.begin(), encoded.end());
    work.push_back('\0');
    common::CodecText decoded(common::DecodeText(work.data()));
    if (!decoded) {
        if (error != nullptr) *error = "out of memory decoding the body";
        return false;
    }
    text.assign(decoded.get(), std::strlen(decoded.get()));
    return true;
}

std::string EncodeAnswerText(const std::string& text) {
    // The extra byte is the terminating zero: "abc" is encoded as four bytes.
    common::CodecText encoded(common::EncodeText(static_cast<int32_t>(text.size() + 1), text.c_str()));
    if (!encoded) return std::string();
    return std::string(encoded.get());
}

}  // namespace lumoreco::server
