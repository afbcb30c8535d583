// The forms in which the tool shows texts it did not write itself: paths (any bytes but "/" and
// the zero byte) and tag texts.
#ifndef LUMORECO_CLI_TEXTFORMS_H
#define LUMORECO_CLI_TEXTFORMS_H

#include <cstddef>
#include <string>

namespace lumoreco::cli {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when none starts there (a stray
// byte, a cut, an overlong form, a surrogate, a value past U+10FFFF).
size_t Utf8SequenceLength(const std::string& text, size_t i);

bool IsValidUtf8(const std::string& text);

// The text for a terminal: control characters (C0, DEL, C1) and bytes that are not UTF-8 are
// shown as escapes ("\n", "\t", "\r", "\x1b"), so a file name cannot move the cursor, change
// colours or break a row of the table. Everything else is kept.
std::string Printable(const std::string& text);

// Every byte of text, percent-encoded where it is not an ASCII letter, a digit or one of
// "-._~/": a plain-ASCII form from which the exact bytes come back (urllib.parse.unquote_to_bytes
// in Python).
std::string PercentEncodedBytes(const std::string& text);

}  // namespace lumoreco::cli

#endif
