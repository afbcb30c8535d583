#include "protocol/InertValue.h"

#include <cstring>
#include <string_view>

#include "common/WireFormat.h"

namespace lumoreco {

namespace {

constexpr std::string_view kLineEnd = common::wire::kQueryLineEnd;
// Every field marker of a line ("%09meta=", "%09sig=", "%09fp=") opens with an encoded tab.
constexpr std::string_view kFieldMark = common::wire::kMetaMark.substr(0, 3);
static_assert(common::wire::kSigMark.substr(0, 3) == kFieldMark &&
                  common::wire::kFpMark.substr(0, 3) == kFieldMark,
              "every field marker opens alike");

bool StartsWith(const char* text, size_t length, std::string_view head) {
    return length >= head.size() && std::memcmp(text, head.data(), head.size()) == 0;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "%09" followed by a field name and "=": the shape of every field marker of a line, those the
// server reads today ("meta", "sig", "fp") and any it may add.
bool IsFieldMark(const char* text, size_t length) {
    if (!StartsWith(text, length, kFieldMark)) return false;
    size_t k = kFieldMark.size();
    while (k < length && IsAsciiLetter(text[k])) ++k;
    return k > kFieldMark.size() && k < length && text[k] == '=';
}

}  // namespace

size_t MakeInertValue(const char* value, size_t valueSize, char* out, size_t outSize) {
    if (out == nullptr || outSize == 0) return 0;
    const size_t length = value != nullptr ? strnlen(value, valueSize) : 0;
    size_t written = 0;
    // Both "%" of a line end are escaped, so the value reads "%250D%250A": the percent-encoded
    // form of the text it stood for, and no "%0D%0A" is left anywhere in it.
    size_t escapeUntil = 0;
    for (size_t i = 0; i < length; ++i) {
        const char* rest = value + i;
        const size_t restLength = length - i;
        if (value[i] == '%' && i >= escapeUntil) {
            if (StartsWith(rest, restLength, kLineEnd)) {
                escapeUntil = i + kLineEnd.size();
            } else if (IsFieldMark(rest, restLength)) {
                escapeUntil = i + kFieldMark.size();
            }
        }
        const bool escape = value[i] == '%' && i < escapeUntil;
        const char* piece = escape ? "%25" : rest;
        const size_t pieceLength = escape ? 3 : 1;
        if (written + pieceLength >= outSize) break;
        std::memcpy(out + written, piece, pieceLength);
        written += pieceLength;
    }
    out[written] = '\0';
    return written;
}

}  // namespace lumoreco
