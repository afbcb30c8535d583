#include "common/TextCodec.h"

#include <cstdlib>
#include <cstring>

namespace lumoreco::common {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kFiller = '=';
constexpr unsigned char kNotInAlphabet = 0xFF;

// Alphabet index of every byte value, kNotInAlphabet for the others (among them "=" and 0).
struct IndexTable {
    unsigned char index[256];
    constexpr IndexTable() : index() {
        for (int i = 0; i < 256; ++i) index[i] = kNotInAlphabet;
        for (int i = 0; i < 64; ++i)
            index[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    }
};
constexpr IndexTable kIndexes;

}  // namespace

char* EncodeText(int32_t length, const void* input) {
    if (input == nullptr || length < 0) return nullptr;

    const size_t inLength = static_cast<size_t>(length);
    const size_t groups = inLength / 3;
    const size_t rest = inLength - 3 * groups;

    // A length that is not a multiple of three is filled up with "=" bytes, which are then
    // encoded as data: the wire never carries a pad character.
    const unsigned char* work = static_cast<const unsigned char*>(input);
    unsigned char* filled = nullptr;
    size_t workLength = inLength;
    if (rest != 0) {
        workLength = 3 * groups + 3;
        filled = static_cast<unsigned char*>(std::malloc(workLength + 1));
        if (filled == nullptr) return nullptr;
        std::memset(filled, 0, workLength + 1);
        std::memcpy(filled, input, inLength);
        std::memset(filled + inLength, kFiller, workLength - inLength);
        work = filled;
    }

    const size_t outLength = workLength / 3 * 4;
    char* out = static_cast<char*>(std::malloc(outLength + 3));
    if (out == nullptr) {
        std::free(filled);
        return nullptr;
    }
    std::memset(out, 0, outLength + 3);

    char* o = out;
    for (size_t i = 0; i < workLength; i += 3) {
        const unsigned b0 = work[i];
        const unsigned b1 = work[i + 1];
        const unsigned b2 = work[i + 2];
        *o++ = kAlphabet[b0 >> 2];
        *o++ = kAlphabet[((b0 & 3) << 4) + (b1 >> 4)];
        *o++ = kAlphabet[((b1 & 15) << 2) + (b2 >> 6)];
        *o++ = kAlphabet[b2 & 63];
    }

    std::free(filled);
    return out;
}

char* DecodeText(char* text) {
    if (text == nullptr) return nullptr;

    // Only whole groups of four are decoded; a trailing one to three characters are dropped
    // from the caller's text itself.
    size_t n = std::strlen(text);
    if (n % 4 != 0) {
        n -= n % 4;
        text[n] = '\0';
    }

    // The mapping pass stops at the first character outside the alphabet; that character and
    // the ones behind it are decoded from their raw byte values.
    unsigned char* values = reinterpret_cast<unsigned char*>(text);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char index = kIndexes.index[values[i]];
        if (index == kNotInAlphabet) break;
        values[i] = index;
    }

    const size_t outLength = n / 4 * 3;
    unsigned char* out = static_cast<unsigned char*>(std::malloc(outLength + 1));
    if (out == nullptr) return nullptr;
    std::memset(out, 0, outLength + 1);

    unsigned char* o = out;
    for (size_t i = 0; i < n; i += 4) {
        const unsigned c0 = values[i];
        const unsigned c1 = values[i + 1];
        const unsigned c2 = values[i + 2];
        const unsigned c3 = values[i + 3];
        // Each result is taken modulo 256, which is what the unsigned char stores do.
        *o++ = static_cast<unsigned char>((c0 << 2) + ((c1 >> 4) & 3));
        *o++ = static_cast<unsigned char>(((c2 >> 2) & 15) ^ (c1 << 4));
        *o++ = static_cast<unsigned char>((c2 << 6) + c3);
    }
    return reinterpret_cast<char*>(out);
}

}  // namespace lumoreco::common
