#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/TextCodec.h"

using lumoreco::common::DecodeText;
using lumoreco::common::EncodeText;

namespace {

// The encoded text, checked to be followed by the three zero bytes of its buffer (ASan sees a
// shorter buffer).
std::string Encode(const std::string& input, int32_t length) {
    char* out = EncodeText(length, input.data());
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return "<null>";
    const size_t n = std::strlen(out);
    EXPECT_EQ(out[n + 1], '\0');
    EXPECT_EQ(out[n + 2], '\0');
    std::string text(out, n);
    std::free(out);
    return text;
}

struct Decoded {
    std::string bytes;     // all 3n/4 decoded bytes
    std::string leftover;  // the caller's text afterwards, as raw bytes up to its zero
};

Decoded Decode(const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    const size_t n = text.size() / 4 * 4;
    char* out = DecodeText(buffer.data());
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return {};
    Decoded d{std::string(out, n / 4 * 3), std::string(buffer.data())};
    EXPECT_EQ(out[n / 4 * 3], '\0') << "decoded data is followed by a zero byte";
    std::free(out);
    return d;
}

TEST(TextCodec, EncodesTheWorkedExamples) {
    struct Case {
        std::string input;
        int32_t length;
        const char* encoded;
    };
    const Case cases[] = {
        {"abc", 3, "YWJj"},
        {"a", 1, "YT09"},                          // a, "=", "="
        {"ab", 2, "YWI9"},                         // a, b, "="
        {std::string("abc\0", 4), 4, "YWJjAD09"},  // the body with its zero, as the transport sends it
        {std::string("a\0", 2), 2, "YQA9"},        // a zero byte inside the length is data
        {"abcdef", 0, ""},
        {"abcdef", 6, "YWJjZGVm"},
        {std::string("\xff\xfe\x00", 3), 3, "//4A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encode(c.input, c.length), c.encoded) << "input of length " << c.length;
    }
}

TEST(TextCodec, DecodesTheWorkedExamplesAndConsumesTheText) {
    struct Case {
        std::string text;
        std::string bytes;
        std::string leftover;
    };
    const Case cases[] = {
        {"YWJj", "abc", "\x18\x16\x09\x23"},  // the text now holds alphabet indexes
        {"YT09", "a==", "\x18\x13\x34\x3d"},
        {"YWJjAD09", std::string("abc\0==", 6), "\x18\x16\x09\x23"},  // index 0 ends the text
        {"YWJjA", "abc", "\x18\x16\x09\x23"},                         // cut to whole groups
        {"YW", "", ""},
        {"", "", ""},
        // A pad character is not in the alphabet: the pass stops there and the group is decoded
        // from the raw byte values, as is every group behind it.
        {"YQ==", "\x61\x0f\x7d", "\x18\x10=="},
        {"YQ==YWJj", "\x61\x0f\x7d\x65\x72\xea", "\x18\x10==YWJj"},
        // Index 0 inside the text does not shorten what is decoded.
        {"AAAAYWJj", std::string("\0\0\0abc", 6), ""},
    };
    for (const Case& c : cases) {
        const Decoded d = Decode(c.text);
        EXPECT_EQ(d.bytes, c.bytes) << "text " << c.text;
        EXPECT_EQ(d.leftover, c.leftover) << "text " << c.text;
    }
}

TEST(TextCodec, NullArgumentsGiveNull) {
    EXPECT_EQ(EncodeText(3, nullptr), nullptr);
    EXPECT_EQ(EncodeText(-1, "abc"), nullptr);
    EXPECT_EQ(DecodeText(nullptr), nullptr);
}

TEST(TextCodec, RoundTripReturnsTheInputFollowedByItsFiller) {
    std::mt19937 random(20261222);
    for (int32_t length = 0; length <= 64; ++length) {
        std::string input(static_cast<size_t>(length), '\0');
        for (char& c : input) c = static_cast<char>(random());
        const std::string encoded = Encode(input, length);
        ASSERT_EQ(encoded.size() % 4, 0u);
        ASSERT_EQ(encoded.find('='), std::string::npos) << "the wire carries no pad character";

        const std::string filler((3 - length % 3) % 3, '=');
        EXPECT_EQ(Decode(encoded).bytes, input + filler) << "length " << length;
    }
}

}  // namespace
