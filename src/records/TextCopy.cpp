#include "TextCopy.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/Os.h"

namespace lumoreco {

size_t CutLength(const char* text, size_t length, size_t maxChars) {
    if (length <= maxChars) return length;
    size_t cut = maxChars;
    if (os::kTextsAreUtf8) {
        // Continuation bytes are 10xxxxxx; step back to the lead byte of the cut character.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    return cut;
}

void CopyText(char* dst, size_t maxChars, const char* src, size_t length) {
    size_t n = src == nullptr ? 0 : CutLength(src, length, maxChars);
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
