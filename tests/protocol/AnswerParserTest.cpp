#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "os/Os.h"
#include "protocol/AnswerParser.h"
#include "records/TextCopy.h"

using lumoreco::ParseAnswer;

namespace {

std::vector<RECO_ITEM> Records(std::initializer_list<int32_t> statuses) {
    std::vector<RECO_ITEM> items(statuses.size());
    size_t i = 0;
    for (int32_t s : statuses) items[i++].nStatus = s;
    return items;
}

// ParseAnswer on a writable copy of text.
int32_t Parse(const std::string& text, std::vector<RECO_ITEM>& items) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    return ParseAnswer(buffer.data(), items.data(), static_cast<int32_t>(items.size()));
}

// A record whose answer fields all hold something, to see which ones a line changes.
RECO_ITEM Prefilled() {
    RECO_ITEM item;
    item.lAnswerId = 77;
    lumoreco::CopyText(item.answerTexts.szTitle, 127, "old title");
    lumoreco::CopyText(item.answerTexts.szArtist, 127, "old artist");
    lumoreco::CopyText(item.answerTexts.szAlbum, 255, "old album");
    lumoreco::CopyText(item.szAnswerField4, 31, "old 4");
    lumoreco::CopyText(item.szAnswerField5, 31, "old 5");
    lumoreco::CopyText(item.szAnswerField6, 127, "old 6");
    lumoreco::CopyText(item.szAnswerField7, 31, "old 7");
    lumoreco::CopyText(item.szAnswerField9, 127, "old 9");
    return item;
}

TEST(AnswerParser, AFoundLineAndANotFoundLine) {
    auto items = Records({0, 0});
    EXPECT_EQ(Parse("1\t42\tSong\tBand\tDisc\n2\n", items), 1);
    EXPECT_EQ(items[0].nStatus, RECO_STATUS_FOUND);
    EXPECT_EQ(items[0].lAnswerId, 42);
    EXPECT_STREQ(items[0].answerTexts.szTitle, "Song");
    EXPECT_STREQ(items[0].answerTexts.szArtist, "Band");
    EXPECT_STREQ(items[0].answerTexts.szAlbum, "Disc");
    EXPECT_EQ(items[1].nStatus, RECO_STATUS_NOT_FOUND);
}

TEST(AnswerParser, TheCodeDecidesTheStatus) {
    struct Case {
        const char* line;
        int32_t status;
        int32_t result;
    };
    const Case cases[] = {
        {"2", RECO_STATUS_NOT_FOUND, 1},
        {" +2", RECO_STATUS_NOT_FOUND, 1},  // white space and a sign, as "%d" reads them
        {"2abc\t1", RECO_STATUS_NOT_FOUND, 1},
        {"1\t", RECO_STATUS_FOUND, 1},
        {"1 ok\t5", RECO_STATUS_FOUND, 1},  // text between the code and the first tab
        {"1", RECO_STATUS_RETRY, 0},        // code 1 without any field
        {"1 no tab", RECO_STATUS_RETRY, 0},
        {"3", RECO_STATUS_RETRY, 0},
        {"0", RECO_STATUS_RETRY, 0},
        {"-1", RECO_STATUS_RETRY, 0},
        {"", RECO_STATUS_RETRY, 0},
        {"abc", RECO_STATUS_RETRY, 0},
        {"\t1\t5", RECO_STATUS_FOUND, 1},
        // Numbers beyond 32 bits are held at the limit instead of wrapping round to 1 or 2.
        {"4294967297\t5", RECO_STATUS_RETRY, 0},
        {"99999999999999999999999", RECO_STATUS_RETRY, 0},
        {"-4294967294", RECO_STATUS_RETRY, 0},
    };
    for (const Case& c : cases) {
        auto items = Records({0});
        EXPECT_EQ(Parse(std::string(c.line) + "\n", items), c.result) << "line \"" << c.line << "\"";
        EXPECT_EQ(items[0].nStatus, c.status) << "line \"" << c.line << "\"";
    }
}

TEST(AnswerParser, FieldsGoToTheirPlacesAndAreCut) {
    const std::string title(300, 't');
    const std::string album(300, 'a');
    const std::string longShort(40, 's');
    std::vector<RECO_ITEM> items{Prefilled()};
    const std::string line = "1\t-12345\t" + title + "\tArtist\t" + album + "\t" + longShort + "\tF5\tF6\t" +
                             longShort + "\t888\tF9\tF10\tF11\tF12\tF13\tF14\n";
    EXPECT_EQ(Parse(line, items), 1);
    const RECO_ITEM& r = items[0];
    EXPECT_EQ(r.nStatus, RECO_STATUS_FOUND);
    EXPECT_EQ(r.lAnswerId, -12345);
    EXPECT_EQ(std::string(r.answerTexts.szTitle), title.substr(0, 127));
    EXPECT_STREQ(r.answerTexts.szArtist, "Artist");
    EXPECT_EQ(std::string(r.answerTexts.szAlbum), album.substr(0, 255));
    EXPECT_EQ(std::string(r.szAnswerField4), longShort.substr(0, 31));
    EXPECT_STREQ(r.szAnswerField5, "F5");
    EXPECT_STREQ(r.szAnswerField6, "F6");
    EXPECT_EQ(std::string(r.szAnswerField7), longShort.substr(0, 31));
    EXPECT_STREQ(r.szAnswerField9, "F9");

    // Field 8 and fields from 10 on have no place: nothing else of the record changed.
    RECO_ITEM fresh;
    EXPECT_EQ(std::memcmp(&r.fingerprint, &fresh.fingerprint, sizeof r.fingerprint), 0);
    EXPECT_EQ(std::memcmp(&r.tagTexts, &fresh.tagTexts, sizeof r.tagTexts), 0);
    EXPECT_EQ(r.dwSig1, 0u);
    EXPECT_EQ(r.lReserved, 0);
}

TEST(AnswerParser, MissingEmptyAndNonNumericFields) {
    struct Case {
        const char* line;
        int32_t id;
        const char* title;
        const char* comment;
    };
    const Case cases[] = {
        {"1\t", 77, "old title", "old 9"},               // field 0 empty: the id stays, nothing else changes
        {"1\tx7\tNew", 77, "New", "old 9"},              // field 0 not a number
        {"1\t5\t\tArtist", 5, "", "old 9"},              // two tabs in a row store the empty text
        {"1\t5\tT\tA\tB\t4\t5\t6\t7\t8\t", 5, "T", ""},  // a tab at the end gives an empty field 9
        {"1\t5\tT\tA\tB\t4\t5\t6\t7\t8\tnine\r", 5, "T",
         "nine\r"},  // the carriage return belongs to the line
        {"1\t 99999999999", 2147483647, "old title", "old 9"},
    };
    for (const Case& c : cases) {
        std::vector<RECO_ITEM> items{Prefilled()};
        EXPECT_EQ(Parse(std::string(c.line) + "\n", items), 1) << c.line;
        EXPECT_EQ(items[0].lAnswerId, c.id) << c.line;
        EXPECT_STREQ(items[0].answerTexts.szTitle, c.title) << c.line;
        EXPECT_STREQ(items[0].szAnswerField9, c.comment) << c.line;
    }
    // A line 1 without a tab changes no field.
    std::vector<RECO_ITEM> items{Prefilled()};
    EXPECT_EQ(Parse("1 42 Song\n", items), 0);
    EXPECT_EQ(items[0].lAnswerId, 77);
    EXPECT_STREQ(items[0].answerTexts.szTitle, "old title");
}

TEST(AnswerParser, SettledAndRetryRecordsTakeNoLine) {
    auto items = Records({1, 0, 3, 0});
    EXPECT_EQ(Parse("2\n1\t7\n", items), 1);
    EXPECT_EQ(items[0].nStatus, RECO_STATUS_FOUND);
    EXPECT_EQ(items[1].nStatus, RECO_STATUS_NOT_FOUND);
    EXPECT_EQ(items[2].nStatus, RECO_STATUS_NOT_FOUND);
    EXPECT_EQ(items[3].nStatus, RECO_STATUS_FOUND);
    EXPECT_EQ(items[3].lAnswerId, 7);
    EXPECT_EQ(items[0].lAnswerId, 0);

    // A record left at RETRY keeps the result at 0 even when every line is a hit.
    auto withRetry = Records({0, 2, 0});
    EXPECT_EQ(Parse("1\t1\n1\t3\n", withRetry), 0);
    EXPECT_EQ(withRetry[0].lAnswerId, 1);
    EXPECT_EQ(withRetry[1].nStatus, RECO_STATUS_RETRY);
    EXPECT_EQ(withRetry[2].lAnswerId, 3);

    // Records at NO_ANSWER take a line like new ones.
    auto again = Records({RECO_STATUS_NO_ANSWER});
    EXPECT_EQ(Parse("2", again), 1);
    EXPECT_EQ(again[0].nStatus, RECO_STATUS_NOT_FOUND);
}

TEST(AnswerParser, TooFewAndTooManyLines) {
    // Records beyond the last line read the empty rest: left open.
    auto items = Records({0, 0, 0});
    EXPECT_EQ(Parse("2\n", items), 0);
    EXPECT_EQ(items[0].nStatus, RECO_STATUS_NOT_FOUND);
    EXPECT_EQ(items[1].nStatus, RECO_STATUS_RETRY);
    EXPECT_EQ(items[2].nStatus, RECO_STATUS_RETRY);

    // Surplus lines are ignored, as is a text given with no records.
    auto one = Records({0});
    EXPECT_EQ(Parse("2\n3\n1\n", one), 1);
    EXPECT_EQ(one[0].nStatus, RECO_STATUS_NOT_FOUND);
    char text[] = "3\n";
    RECO_ITEM dummy;
    EXPECT_EQ(ParseAnswer(text, &dummy, 0), 1);
    EXPECT_EQ(ParseAnswer(text, &dummy, -4), 1);
}

TEST(AnswerParser, NoAnswer) {
    auto items = Records({1, 0, 3});
    EXPECT_EQ(Parse("", items), 2);
    for (const RECO_ITEM& r : items) EXPECT_EQ(r.nStatus, RECO_STATUS_NO_ANSWER);

    auto untouched = Records({1, 0});
    EXPECT_EQ(ParseAnswer(nullptr, untouched.data(), 2), 2);
    EXPECT_EQ(untouched[0].nStatus, 1);
    EXPECT_EQ(untouched[1].nStatus, 0);
    char text[] = "2\n";
    EXPECT_EQ(ParseAnswer(text, nullptr, 2), 2);
}

TEST(AnswerParser, OnlyTheFirst1023CharactersOfALineCount) {
    // The artist field lies beyond character 1023 of the first line and is not seen; the next
    // record takes the line behind the line feed.
    std::vector<RECO_ITEM> items{Prefilled(), RECO_ITEM()};
    const std::string longLine = "1\t5\t" + std::string(1400, 't') + "\tArtist";
    ASSERT_GT(longLine.size(), 1023u);
    EXPECT_EQ(Parse(longLine + "\n2\n", items), 1);
    EXPECT_EQ(items[0].nStatus, RECO_STATUS_FOUND);
    EXPECT_EQ(std::string(items[0].answerTexts.szTitle), std::string(127, 't'));
    EXPECT_STREQ(items[0].answerTexts.szArtist, "old artist");
    EXPECT_EQ(items[1].nStatus, RECO_STATUS_NOT_FOUND);
}

TEST(AnswerParser, TheTailOfAnOverLongLastLineIsNotTheNextLine) {
    // The last line has no line feed and is longer than 1023 characters; its tail "2" must not
    // answer the second record.
    auto items = Records({0, 0});
    const std::string lastLine = "1\t5\t" + std::string(1019, 'x') + "2";
    ASSERT_EQ(lastLine.size(), 1024u);
    EXPECT_EQ(Parse(lastLine, items), 0);
    EXPECT_EQ(items[0].nStatus, RECO_STATUS_FOUND);
    EXPECT_EQ(items[1].nStatus, RECO_STATUS_RETRY);
}

TEST(AnswerParser, CutsNeverSplitAMultiByteCharacter) {
    // A title of 126 ASCII characters and then a two-byte character: the character does not fit
    // in 127 bytes and is left out whole. (On Windows the text comes in the ANSI code page first,
    // where the character is one byte and every byte is a character.)
    auto items = Records({0});
    const std::string title = std::string(126, 'a') + "\xc3\xa9" + "b";
    EXPECT_EQ(Parse("1\t1\t" + title + "\n", items), 1);
    char converted[8];
    const std::string inCodePage = lumoreco::os::ServerTextToSystem("\xc3\xa9", converted, sizeof converted);
    EXPECT_EQ(std::string(items[0].answerTexts.szTitle),
              std::string(126, 'a') + (lumoreco::os::kTextsAreUtf8 ? "" : inCodePage.substr(0, 1)));
}

// Field 10 carries the match evidence for the faces that read it; what cannot be read is left out.
TEST(AnswerParserEvidence, ReadsTheEvidenceOfRecognisedRecordsOnly) {
    const struct {
        const char* line;
        const char* settledBy;
        double score;
    } cases[] = {
        {"1\t7\tT\tA\tB\t\t\t\tfp\t0\t\tsettled=fingerprint-consistent;score=0.42\n",
         "fingerprint-consistent", 0.42},
        {"1\t7\tT\tA\tB\t\t\t\tsig\t0\t\tsettled=signature\n", "signature", -1.0},
        {"1\t7\tT\tA\tB\t\t\t\tfp\t0\t\tscore=7;settled=x\n", "x", -1.0},
        {"1\t7\tT\tA\tB\t\t\t\tfp\t0\t\tscore=abc;other=1\n", "", -1.0},
        {"1\t7\tT\tA\tB\n", "", -1.0},
        {"2\n", "", -1.0},
    };
    for (const auto& c : cases) {
        std::string text = c.line;
        RECO_ITEM item;
        lumoreco::AnswerEvidence evidence;
        ParseAnswer(text.data(), &item, 1, &evidence);
        EXPECT_STREQ(evidence.settledBy, c.settledBy) << c.line;
        EXPECT_DOUBLE_EQ(evidence.score, c.score) << c.line;
    }
}

}  // namespace
