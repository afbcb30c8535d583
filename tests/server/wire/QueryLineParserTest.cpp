#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/QueryLineParser.h"

namespace lumoreco::server {
namespace {

// The example line of the query format: prefix "p,q,r", tags Song/Band/Disc, tag values 3 and
// 10, size 900, empty field 4, file x.mp3, signature 0x1A2B / 0xFF.
const std::string kExampleLine = "0p,q,r%09meta=Song|Band|Disc|3|10|900||x.mp3%09sig=1a2b%2Cff";

TEST(QueryLineParser, ReadsTheExampleSignatureLine) {
    std::string error;
    const auto line = ParseQueryLine(kExampleLine, &error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->kind, QueryKind::Signature);
    EXPECT_EQ(line->prefix, "p,q,r");
    EXPECT_EQ(line->meta.title, "Song");
    EXPECT_EQ(line->meta.artist, "Band");
    EXPECT_EQ(line->meta.album, "Disc");
    EXPECT_EQ(line->meta.tagDurationSec, 3);
    EXPECT_EQ(line->meta.tagBitrateKbps, 10);
    EXPECT_EQ(line->meta.fileSize, 900);
    EXPECT_EQ(line->meta.year, "");
    EXPECT_EQ(line->meta.fileName, "x.mp3");
    EXPECT_EQ(line->sig1, 0x1A2Bu);
    EXPECT_EQ(line->sig2, 0xFFu);
    EXPECT_TRUE(line->fingerprint.empty());
}

TEST(QueryLineParser, ReadsTheFingerprintOfAKindOneLine) {
    std::string text = "1" + kExampleLine.substr(1) + "%09fp=0%2Cffffffff%2C1a";
    const auto line = ParseQueryLine(text);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->kind, QueryKind::Fingerprint);
    EXPECT_EQ(line->sig1, 0x1A2Bu);
    EXPECT_EQ(line->fingerprint, (std::vector<uint32_t>{0, 0xFFFFFFFFu, 0x1A}));

    // A line cut at the sender's limit ends inside a word or a separator: the words before the
    // cut still count.
    const auto cut = ParseQueryLine("1p%09meta=a|b|c|0|0|0||f%09sig=0%2C0%09fp=5%2C6%2");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->fingerprint, (std::vector<uint32_t>{5, 6}));
}

// Values go out unescaped, so texts can hold the separators; the signature and the numbers are
// still found, and no character of the texts is lost.
TEST(QueryLineParser, TextsHoldingSeparatorsDoNotDisplaceTheSignature) {
    struct Case {
        std::string title, album, fileName;
    } cases[] = {
        {"A|B", "Disc", "x.mp3"},      {"Song", "Disc|Two|Three", "x.mp3"},
        {"Song", "12|34|56", "y.mp3"}, {"50%09sig=1%2C2", "100%", "tab\there.mp3"},
        {"1|2|3", "7", "9.mp3"},
    };
    for (const auto& c : cases) {
        const std::string text = "0p%09meta=" + c.title + "|Band|" + c.album + "|-5|128|-1|f4|" + c.fileName +
                                 "%09sig=deadbeef%2C1";
        const auto line = ParseQueryLine(text);
        ASSERT_TRUE(line) << text;
        EXPECT_EQ(line->sig1, 0xDEADBEEFu) << text;
        EXPECT_EQ(line->sig2, 1u) << text;
        EXPECT_EQ(line->meta.title + "|" + line->meta.artist + "|" + line->meta.album,
                  c.title + "|Band|" + c.album)
            << text;
        EXPECT_EQ(line->meta.fileName, c.fileName) << text;
        EXPECT_EQ(line->meta.year, "f4") << text;
    }
}

TEST(QueryLineParser, RefusesLinesThatAreNotQueries) {
    const char* cases[] = {
        "",
        "2p%09meta=a|b|c|0|0|0||f%09sig=1%2C2",          // unknown kind
        "0p%09sig=1%2C2",                                // no meta part
        "0p%09meta=a|b|c|0|0%09sig=1%2C2",               // five meta values
        "0p%09meta=a|b|c|x|y|z||f%09sig=1%2C2",          // numbers that are not numbers
        "0p%09meta=a|b|c|0|0|0||f",                      // no signature
        "0p%09meta=a|b|c|0|0|0||f%09sig=12%2C",          // one signature word
        "0p%09meta=a|b|c|0|0|0||f%09sig=123456789%2C1",  // more than 32 bits
        "0p%09meta=a|b|c|0|0|0||f%09sig=xyz%2C1",
        "1p%09meta=a|b|c|0|0|0||f%09sig=1%2C2",        // kind 1 without fingerprint
        "1p%09meta=a|b|c|0|0|0||f%09sig=1%2C2%09fp=",  // kind 1 with an empty one
        "1p%09meta=a|b|c|0|0|0||f%09sig=1%2C2%09fp=zz",
    };
    for (const char* text : cases) {
        std::string error;
        EXPECT_FALSE(ParseQueryLine(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(SplitQueryLines, GivesOneLinePerQueryLine) {
    const std::string a = kExampleLine;
    const std::string b = "0p,q,r%09meta=T|A|B|0|0|0||y.mp3%09sig=0%2C0";
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> lines;
    } cases[] = {
        {"two lines", a + "%0D%0A" + b + "%0D%0A", {a, b}},
        {"last line end missing", a + "%0D%0A" + b, {a, b}},
        {"codec filler behind the text", a + "%0D%0A==", {a}},
        // A line cut at its limit lost its line end; the next line follows directly.
        {"line without its end", a + b + "%0D%0A", {a, b}},
        // A line end that no line follows belongs to the text it stands in.
        {"line end before a line end", a + "%0D%0A%0D%0A" + b + "%0D%0A", {a + "%0D%0A", b}},
        {"empty body", "", {}},
    };
    for (const auto& c : cases) {
        const auto got = SplitQueryLines(c.body);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines) << c.name;
    }
}

// A sender that lets a line end through in a title or file name must not shift every later
// answer by one: a line end that no "<kind><prefix>%09meta=" follows is part of its value.
TEST(SplitQueryLines, ALineEndInsideAValueStaysInItsLine) {
    const std::string a = kExampleLine;
    const std::string b = "0p,q,r%09meta=T|A|B|0|0|0||y.mp3%09sig=0%2C0";
    const std::string title = "0p,q,r%09meta=Nice%0D%0ASong|A|B|0|0|0||t.mp3%09sig=1%2C2";
    const std::string name = "0p,q,r%09meta=T|A|B|0|0|0||a%0D%0Aevil.mp3%09sig=3%2C4";
    // Looks like a line start, but with another prefix or kind: still a value.
    const std::string lookalike = "0p,q,r%09meta=x%0D%0A0other%09meta=|A|B|0|0|0||z.mp3%09sig=5%2C6";
    const std::string firstLine = "0p,q,r%09meta=%0D%0A%0D%0A|A|B|0|0|0||w.mp3%09sig=7%2C8";
    const std::string body = firstLine + "%0D%0A" + a + "%0D%0A" + title + "%0D%0A" + name + "%0D%0A" +
                             lookalike + "%0D%0A" + b + "%0D%0A==";
    const auto got = SplitQueryLines(body);
    ASSERT_EQ(std::vector<std::string>(got.begin(), got.end()),
              (std::vector<std::string>{firstLine, a, title, name, lookalike, b}));

    const auto t = ParseQueryLine(got[2]);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->meta.title, "Nice%0D%0ASong");
    EXPECT_EQ(t->sig1, 1u);
    const auto n = ParseQueryLine(got[3]);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->meta.fileName, "a%0D%0Aevil.mp3");
    EXPECT_EQ(n->sig2, 4u);

    // What an unmended sender can still do: a value holding a whole line start opens a line.
    const std::string forged = "0p,q,r%09meta=x%0D%0A0p,q,r%09meta=y|A|B|0|0|0||f.mp3%09sig=1%2C1";
    EXPECT_EQ(SplitQueryLines(forged + "%0D%0A").size(), 2u);
}

// A body may hold far more than a query can: reading stops one line past the limit, and a
// fingerprint keeps at most its word cap, however many words the line carries.
TEST(QueryLineParser, ReadingStopsAtItsLimits) {
    std::string endless;
    for (int k = 0; k < 10000; ++k) endless += kExampleLine + "%0D%0A";
    EXPECT_EQ(SplitQueryLines(endless, 3).size(), 4u);

    std::string text = "1" + kExampleLine.substr(1) + "%09fp=1";
    for (size_t k = 1; k < kMaxQueryWords + 500; ++k) text += "%2C" + std::to_string(k % 10);
    const auto line = ParseQueryLine(text);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->fingerprint.size(), kMaxQueryWords);
    EXPECT_EQ(line->fingerprint.back(), (kMaxQueryWords - 1) % 10);
}

}  // namespace
}  // namespace lumoreco::server
