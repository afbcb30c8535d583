// Bounded copies of text into fixed arrays.
#ifndef LUMORECO_RECORDS_TEXT_COPY_H
#define LUMORECO_RECORDS_TEXT_COPY_H

#include <cstddef>

namespace lumoreco {

// The number of bytes of text (length bytes long) that fit in at most maxChars characters, cut by
// common::CutLength in the system's text encoding.
size_t CutLength(const char* text, size_t length, size_t maxChars);

// Copies at most maxChars characters of src (cut by CutLength) into dst and ends dst with a zero
// byte; dst must have room for maxChars + 1 bytes. A null src copies the empty text.
void CopyText(char* dst, size_t maxChars, const char* src);

// Copies at most maxChars characters of the length bytes at src; a zero byte among them ends
// the text.
void CopyText(char* dst, size_t maxChars, const char* src, size_t length);

// printf formatting into dst of dstSize bytes, cut silently to dstSize - 1 characters and always
// zero-terminated. Returns the length of the text in dst.
size_t FormatBounded(char* dst, size_t dstSize, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

}  // namespace lumoreco

#endif
