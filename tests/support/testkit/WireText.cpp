/*
 * Wraps the codec's C strings for tests: each result is copied into a std::string and its buffer
 * freed, with null turned into the empty text.
 */
#include "testkit/WireText.h"

#include <cstdlib>

#include "common/TextCodec.h"
#include "testkit/Lines.h"

namespace lumoreco::testkit {

std::string DecodeWireText(const std::string& wire) {
    std::string text = wire;  // the codec decodes in place
    char* decoded = lumoreco::common::DecodeText(text.data());
    std::string plain = decoded != nullptr ? decoded : "";
    std::free(decoded);
    return plain;
}

std::string EncodeWireText(const std::string& plain) {
    // The length counts the closing zero that c_str() supplies: "abc" passes 4.
    char* encoded = lumoreco::common::EncodeText(static_cast<int32_t>(plain.size() + 1), plain.c_str());
    std::string wire = encoded != nullptr ? encoded : "";
    std::free(encoded);
    return wire;
}

std::vector<std::string> QueryLinesOf(const std::string& plainBody) {
    // The line end is matched in its escaped form, since it is still percent-escaped in the plain
    // body.
    return SplitLines(plainBody, "%0D%0A");
}

}  // namespace lumoreco::testkit
