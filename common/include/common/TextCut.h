// Where a text is cut to fit a byte limit.
#ifndef LUMORECO_COMMON_TEXT_CUT_H
#define LUMORECO_COMMON_TEXT_CUT_H

#include <cstddef>
#include <string>

namespace lumoreco::common {

enum class TextEncoding {
    SingleByte,  // every byte is a character (an ANSI code page): a cut may fall anywhere
    Utf8,        // a cut must not split a multi-byte character
};

// The number of bytes of text (length bytes long) that fit in at most maxBytes bytes. For UTF-8 a
// cut never splits a multi-byte character: it falls back to the start of the character that
// would be cut. Bytes that do not form UTF-8 are cut where the limit falls, so a run of stray
// continuation bytes is never shrunk to nothing.
size_t CutLength(const char* text, size_t length, size_t maxBytes, TextEncoding encoding);

// Shortens text in place to CutLength bytes.
void CutText(std::string& text, size_t maxBytes, TextEncoding encoding);

}  // namespace lumoreco::common

#endif
