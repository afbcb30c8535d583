/*
 * Checks texts for well-formed UTF-8 and turns them into forms fit to show. Utf8SequenceLength
 * drives both the validity check and the terminal form: they step through the text by the length
 * it returns and take 0 as a malformed byte. The percent-encoded form goes byte by byte without
 * it, so malformed text needs no special case there.
 */
#include "TextForms.h"

#include <cstdint>
#include <cstdio>

namespace lumoreco::cli {
namespace {

std::string HexEscape(unsigned char c, const char* format) {
    char buf[8];
    std::snprintf(buf, sizeof buf, format, c);
    return buf;
}

}  // namespace

// i must be below text.size(). The lead byte gives the length and the top bits, each further byte
// six more: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9, length 2.
size_t Utf8SequenceLength(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    size_t length;
    uint32_t cp;
    if (c < 0x80) return 1;
    // C0 and C1 could only begin overlong forms, so they end at 0 like stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // E0 80 AF passes the bit checks but decodes to 0x2F, below 0x800: overlong.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool IsValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = Utf8SequenceLength(text, i);
        // U+0080 to U+009F are the C1 controls; a terminal may act on them as on ESC sequences.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (length == 0 || c1) {
            // A C1 control loses both bytes to escapes; a malformed sequence only its first, since
            // the next byte may start a good character.
            for (size_t k = 0; k < (c1 ? 2u : 1u); ++k) {
                out += HexEscape(static_cast<unsigned char>(text[i + k]), "\\x%02x");
            }
            i += c1 ? 2 : 1;
            continue;
        }
        if (length > 1) {
            out.append(text, i, length);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += HexEscape(c, "\\x%02x");
        } else {
            out += static_cast<char>(c);
        }
        i += length;
    }
    return out;
}

std::string PercentEncodedBytes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        // "%" itself becomes "%25", which keeps the form reversible.
        out += plain ? std::string(1, ch) : HexEscape(c, "%%%02X");
    }
    return out;
}

}  // namespace lumoreco::cli
