// Bounded copies into fixed arrays: cut by bytes, never inside a UTF-8 character, always ended.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "os/Os.h"
#include "records/TextCopy.h"

namespace {

// The cut itself is common::CutLength's (tests/common); here the library's copies apply it.
TEST(TextCopyTest, CopiesCutAtCharacterBoundariesButNeverToNothing) {
    char dst[128];
    lumoreco::CopyText(dst, 4, "abc\xC3\xA9");
    // In the ANSI code page every byte is a character.
    EXPECT_STREQ(dst, lumoreco::os::kTextsAreUtf8 ? "abc" : "abc\xC3");
    // 200 bytes that are not UTF-8 keep 127 of them.
    const std::string latin1(200, '\xA9');
    lumoreco::CopyText(dst, 127, latin1.c_str());
    EXPECT_EQ(std::string(dst), latin1.substr(0, 127));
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
