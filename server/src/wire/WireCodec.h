// The wire's text encoding around request and answer bodies, through the library's own codec.
#ifndef LUMORECO_SERVER_PROTOCOL_WIRE_CODEC_H
#define LUMORECO_SERVER_PROTOCOL_WIRE_CODEC_H

#include <string>
#include <string_view>

namespace lumoreco::server {

// Decodes a request body. The sender encodes its text with the terminating zero byte and "="
// filler; the text ends at the first zero byte. false with a reason when the body is not a
// whole number of four-character groups of the alphabet (the sender's encoder never writes
// anything else).
bool DecodeRequestBody(std::string_view encoded, std::string& text, std::string* error = nullptr);

// Encodes an answer text the way the library encodes its queries: with its terminating zero, so
// that the decoder's "=" filler lies behind the end of the text. Empty only when no memory could
// be had.
std::string EncodeAnswerText(const std::string& text);

}  // namespace lumoreco::server

#endif
