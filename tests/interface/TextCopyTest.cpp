// Bounded copies into fixed arrays: cut by bytes, never inside a UTF-8 character, always ended.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "records/TextCopy.h"

namespace {

TEST(TextCopyTest, CutsAtCharacterBoundaries) {
    struct Case {
        const char* name;
        std::string text;
        size_t maxChars;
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
        {"ascii before stray continuation", "abcd\xA9\xA9", 5, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lumoreco::CutLength(c.text.data(), c.text.size(), c.maxChars), c.expected) << c.name;
    }
}

TEST(TextCopyTest, CopyEndsWithZeroAndStopsAtTheText) {
    char dst[8];
    std::memset(dst, 'X', sizeof dst);
    lumoreco::CopyText(dst, 4, "abcdef");
    EXPECT_STREQ(dst, "abcd");

    // A zero byte inside the given length ends the text; nothing behind it is copied.
    const char withZero[] = {'a', 'b', '\0', 'c', 'd'};
    std::memset(dst, 'X', sizeof dst);
    lumoreco::CopyText(dst, 7, withZero, sizeof withZero);
    EXPECT_STREQ(dst, "ab");
    EXPECT_EQ(dst[3], 'X');

    lumoreco::CopyText(dst, 7, nullptr);
    EXPECT_STREQ(dst, "");
}

TEST(TextCopyTest, FormatIsCutToTheBufferAndEnded) {
    char dst[6];
    EXPECT_EQ(lumoreco::FormatBounded(dst, sizeof dst, "%sfp%d", "/tmp/", 12), 5u);
    EXPECT_STREQ(dst, "/tmp/");
    EXPECT_EQ(lumoreco::FormatBounded(dst, sizeof dst, "fp%d", 3), 3u);
    EXPECT_STREQ(dst, "fp3");
}

}  // namespace
