#include "protocol/InertValue.h"

#include <cstring>

namespace lumoreco {

namespace {

constexpr char kLineEnd[] = "%0D%0A";
constexpr size_t kLineEndLength = sizeof kLineEnd - 1;
constexpr char kFieldMark[] = "%09";
constexpr size_t kFieldMarkLength = sizeof kFieldMark - 1;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool StartsWith(const char* text, size_t length, const char* head, size_t headLength) {
    return length >= headLength && std::memcmp(text, head, headLength) == 0;
}

// "%09" followed by a field name and "=": the shape of every field marker of a line, those the
// server reads today ("meta", "sig", "fp") and any it may add.
bool IsFieldMark(const char* text, size_t length) {
    if (!StartsWith(text, length, kFieldMark, kFieldMarkLength)) return false;
    size_t k = kFieldMarkLength;
    while (k < length && IsAsciiLetter(text[k])) ++k;
    return k > kFieldMarkLength && k < length && text[k] == '=';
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
            if (StartsWith(rest, restLength, kLineEnd, kLineEndLength)) {
                escapeUntil = i + kLineEndLength;
            } else if (IsFieldMark(rest, restLength)) {
                escapeUntil = i + kFieldMarkLength;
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
