// Where a text is cut: on a character boundary in UTF-8, by bytes otherwise, never to nothing.
#include <gtest/gtest.h>

#include <string>

#include "common/TextCut.h"

namespace lumoreco::common {
namespace {

TEST(TextCut, Utf8CutsAtCharacterBoundaries) {
    struct Case {
        const char* name;
        std::string text;
        size_t maxBytes;
        size_t expected;
    };
    const Case cases[] = {
        {"fits", "abc", 3, 3},
        {"ascii cut", "abcdef", 4, 4},
        {"two-byte character across the cut", "abc\xC3\xA9", 4, 3},
        {"two-byte character ends at the cut", "ab\xC3\xA9z", 4, 4},
        {"three-byte character, one byte in", "ab\xE2\x82\xAC", 3, 2},
        {"three-byte character, two bytes in", "ab\xE2\x82\xAC", 4, 2},
        {"four-byte character, three bytes in", "a\xF0\x9F\x8E\xB5", 4, 1},
        {"character at the very start", "\xE2\x82\xAC", 2, 0},
        // Bytes that are not UTF-8 (a Latin-1 run) are cut by bytes, not shortened to nothing.
        {"stray continuation bytes", std::string(10, '\xA9'), 6, 6},
        {"200 stray bytes to 127", std::string(200, '\xA9'), 127, 127},
        {"ascii before stray continuation", "abcd\xA9\xA9", 5, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CutLength(c.text.data(), c.text.size(), c.maxBytes, TextEncoding::Utf8), c.expected)
            << c.name;
        std::string cut = c.text;
        CutText(cut, c.maxBytes, TextEncoding::Utf8);
        EXPECT_EQ(cut, c.text.substr(0, c.expected)) << c.name;
    }
}

TEST(TextCut, SingleByteTextsAreCutWhereTheLimitFalls) {
    const std::string text = "ab\xE2\x82\xAC";
    EXPECT_EQ(CutLength(text.data(), text.size(), 3, TextEncoding::SingleByte), 3u);
    EXPECT_EQ(CutLength(text.data(), text.size(), 9, TextEncoding::SingleByte), text.size());
}

}  // namespace
}  // namespace lumoreco::common
