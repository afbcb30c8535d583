#include "TextCopy.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/TextCut.h"
#include "os/Os.h"

namespace lumoreco {

namespace {

// The system's texts: UTF-8 on Linux, the ANSI code page on Windows.
constexpr common::TextEncoding kSystemEncoding =
    os::kTextsAreUtf8 ? common::TextEncoding::Utf8 : common::TextEncoding::SingleByte;

}  // namespace

size_t CutLength(const char* text, size_t length, size_t maxChars) {
    return common::CutLength(text, length, maxChars, kSystemEncoding);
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
