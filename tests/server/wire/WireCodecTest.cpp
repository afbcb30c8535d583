#include <gtest/gtest.h>

#include <string>

#include "wire/WireCodec.h"

namespace lumoreco::server {
namespace {

TEST(WireCodec, DecodesWhatTheLibrarySends) {
    std::string text;
    // The library encodes its body with the terminating zero and "=" filler.
    ASSERT_TRUE(DecodeRequestBody("YWJjAD09", text));
    EXPECT_EQ(text, "abc");
    ASSERT_TRUE(DecodeRequestBody("AD09", text));
    EXPECT_EQ(text, "") << "an empty body";
    // A sender that leaves out the zero gets its filler back as part of the text.
    ASSERT_TRUE(DecodeRequestBody("YT09", text));
    EXPECT_EQ(text, "a==");
}

TEST(WireCodec, RefusesBodiesTheEncoderCannotHaveWritten) {
    const char* cases[] = {"YWJ", "YQ==", "YW J", "YWJj\n", "????"};
    for (const char* body : cases) {
        std::string text = "old", error;
        EXPECT_FALSE(DecodeRequestBody(body, text, &error)) << body;
        EXPECT_FALSE(error.empty()) << body;
        EXPECT_TRUE(text.empty()) << body;
    }
}

TEST(WireCodec, EncodesAnAnswerWithItsTerminatingZero) {
    EXPECT_EQ(EncodeAnswerText("abc"), "YWJjAD09");
    EXPECT_EQ(EncodeAnswerText(""), "AD09");
    std::string back;
    ASSERT_TRUE(DecodeRequestBody(EncodeAnswerText("1\t7\tT\n2\n"), back));
    EXPECT_EQ(back, "1\t7\tT\n2\n");
}

}  // namespace
}  // namespace lumoreco::server
