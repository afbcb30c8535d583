#include "common/TextCut.h"

namespace lumoreco::common {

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

size_t CutLength(const char* text, size_t length, size_t maxBytes, TextEncoding encoding) {
    if (length <= maxBytes) return length;
    if (encoding == TextEncoding::SingleByte) return maxBytes;
    // Look back at most three bytes for the lead byte of the character the cut falls into. Only a
    // sequence that really runs past the cut moves it.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    if (!IsContinuationByte(bytes[maxBytes])) return maxBytes;
    for (size_t back = 1; back <= 3 && back <= maxBytes; ++back) {
        const size_t start = maxBytes - back;
        const unsigned char c = bytes[start];
        if (IsContinuationByte(c)) continue;
        return start + SequenceLength(c) > maxBytes ? start : maxBytes;
    }
    return maxBytes;
}

void CutText(std::string& text, size_t maxBytes, TextEncoding encoding) {
    text.resize(CutLength(text.data(), text.size(), maxBytes, encoding));
}

}  // namespace lumoreco::common
