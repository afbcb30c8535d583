#include "TextCopy.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "os/Os.h"

namespace lumoreco {

namespace {

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// The number of bytes of the UTF-8 sequence that lead byte c opens; 0 when c opens none.
size_t SequenceLength(unsigned char c) {
    if (c >= 0xC0 && c < 0xE0) return 2;
    if (c >= 0xE0 && c < 0xF0) return 3;
    if (c >= 0xF0 && c < 0xF8) return 4;
    return 0;
}

}  // namespace

size_t CutLength(const char* text, size_t length, size_t maxChars) {
    if (length <= maxChars) return length;
    if (!os::kTextsAreUtf8) return maxChars;
    // Look back at most three bytes for the lead byte of the character the cut falls into. Only a
    // sequence that really runs past the cut moves it; text that is not UTF-8 is cut by bytes, so
    // a long run of stray continuation bytes cannot shrink it to nothing.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    if (!IsContinuationByte(bytes[maxChars])) return maxChars;
    for (size_t back = 1; back <= 3 && back <= maxChars; ++back) {
        const size_t start = maxChars - back;
        const unsigned char c = bytes[start];
        if (IsContinuationByte(c)) continue;
        return start + SequenceLength(c) > maxChars ? start : maxChars;
    }
    return maxChars;
}

void CopyText(char* dst, size_t maxChars, const char* src, size_t length) {
    // A text ends at its first zero byte, wherever the length says it ends.
    const size_t textLength = src == nullptr ? 0 : strnlen(src, length);
    const size_t n = textLength == 0 ? 0 : CutLength(src, textLength, maxChars);
    if (n > 0) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

void CopyText(char* dst, size_t maxChars, const char* src) {
    CopyText(dst, maxChars, src, src == nullptr ? 0 : std::strlen(src));
}

size_t FormatBounded(char* dst, size_t dstSize, const char* format, ...) {
    if (dst == nullptr || dstSize == 0) return 0;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(dst, dstSize, format, args);
    va_end(args);
    dst[dstSize - 1] = '\0';
    if (n < 0) {
        dst[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(n) < dstSize ? static_cast<size_t>(n) : dstSize - 1;
}

}  // namespace lumoreco
