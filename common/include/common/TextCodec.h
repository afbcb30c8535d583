// The text encoding of the wire: the base64 alphabet without pad characters. The encoder fills
// its input with "=" bytes up to a multiple of three and encodes them as data; the decoder knows
// no pad character, so the filler comes back as trailing "=" in the decoded data.
#ifndef LUMORECO_COMMON_TEXT_CODEC_H
#define LUMORECO_COMMON_TEXT_CODEC_H

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace lumoreco::common {

// Encodes length bytes of input. A malloc'ed, zero-terminated text the caller frees; null for a
// null input or when no memory can be had.
char* EncodeText(int32_t length, const void* input);

// Decodes text, consuming it (it is shortened in place and overwritten with alphabet indexes). A
// malloc'ed buffer of the decoded bytes followed by a zero byte, which the caller frees; null for
// a null text or when no memory can be had.
char* DecodeText(char* text);

// Owns a text that EncodeText or DecodeText returned.
struct CodecTextFree {
    void operator()(char* text) const { std::free(text); }
};
using CodecText = std::unique_ptr<char, CodecTextFree>;

}  // namespace lumoreco::common

#endif
