#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/WorkRecord.h"
#include "protocol/AnswerParser.h"
#include "wire/AnswerBuilder.h"

namespace lumoreco::server {
namespace {

AnswerFields Song() {
    AnswerFields f;
    f.answerId = 42;
    f.title = "Song";
    f.artist = "Band";
    f.album = "Disc";
    f.year = "1999";
    f.track = "3";
    f.genre = "Rock";
    f.matchedBy = "fp";
    f.durationSec = 245;
    f.comment = "a comment";
    return f;
}

TEST(AnswerBuilder, WritesTheLineFormat) {
    EXPECT_EQ(BuildFoundLine(Song(), 1024), "1\t42\tSong\tBand\tDisc\t1999\t3\tRock\tfp\t245\ta comment\n");
    EXPECT_EQ(BuildCodeLine(kAnswerRetry), "0\n");
    EXPECT_EQ(BuildCodeLine(kAnswerUnknown), "2\n");
}

// The strongest check of the format: the library's own answer parser reads what the builder
// wrote, every field into its place, and the line codes into the record statuses.
TEST(AnswerBuilder, TheLibrarysParserReadsTheAnswer) {
    std::string answer =
        BuildFoundLine(Song(), 760) + BuildCodeLine(kAnswerUnknown) + BuildCodeLine(kAnswerRetry);
    std::vector<RECO_ITEM> items(3);
    const int32_t result = ParseAnswer(answer.data(), items.data(), 3);
    EXPECT_EQ(result, 0) << "the open record leaves the answer unsettled";
    EXPECT_EQ(items[0].nStatus, RECO_STATUS_FOUND);
    EXPECT_EQ(items[0].lAnswerId, 42);
    EXPECT_STREQ(items[0].answerTexts.szTitle, "Song");
    EXPECT_STREQ(items[0].answerTexts.szArtist, "Band");
    EXPECT_STREQ(items[0].answerTexts.szAlbum, "Disc");
    EXPECT_STREQ(items[0].szAnswerField4, "1999");
    EXPECT_STREQ(items[0].szAnswerField5, "3");
    EXPECT_STREQ(items[0].szAnswerField6, "Rock");
    EXPECT_STREQ(items[0].szAnswerField7, "fp");
    EXPECT_STREQ(items[0].szAnswerField9, "a comment") << "the line feed is not part of field 9";
    EXPECT_EQ(items[1].nStatus, RECO_STATUS_NOT_FOUND);
    EXPECT_EQ(items[2].nStatus, RECO_STATUS_RETRY);
}

// Tabs or line ends in a catalogue text would shift the fields or the lines of every record
// behind it.
TEST(AnswerBuilder, TextsCannotBreakTheLine) {
    AnswerFields f = Song();
    f.title = "Tab\there";
    f.artist = "Line\nend";
    f.album = std::string("Zero\0byte", 9);
    f.comment = "CR\r";
    EXPECT_EQ(BuildFoundLine(f, 1024), "1\t42\tTab here\tLine end\tZero byte\t1999\t3\tRock\tfp\t245\tCR \n");
}

TEST(AnswerBuilder, CutsTextsToTheirFieldsWithoutSplittingCharacters) {
    EXPECT_EQ(CleanAnswerText(std::string(300, 'x'), 127), std::string(127, 'x'));
    // 100 two-byte characters: 127 bytes would end inside the 64th, so 63 whole ones stay.
    std::string accents;
    for (int k = 0; k < 100; ++k) accents += "\xC3\xA9";
    EXPECT_EQ(CleanAnswerText(accents, 127).size(), 126u);
    // Bytes that are not UTF-8 are cut where the limit falls, as the library cuts them.
    EXPECT_EQ(CleanAnswerText(std::string(200, '\xA9'), 127), std::string(127, '\xA9'));

    AnswerFields f = Song();
    f.title = std::string(300, 't');
    f.album = std::string(300, 'a');
    f.year = std::string(40, '4');
    std::string line = BuildFoundLine(f, 4096);
    std::vector<RECO_ITEM> items(1);
    ParseAnswer(line.data(), items.data(), 1);
    EXPECT_EQ(std::string(items[0].answerTexts.szTitle), std::string(127, 't'));
    EXPECT_EQ(std::string(items[0].answerTexts.szAlbum), std::string(255, 'a'));
    EXPECT_EQ(std::string(items[0].szAnswerField4), std::string(31, '4'));
}

// The client's answer buffer is its query's: a line over the budget would cut the answer of the
// records behind it. The least important texts give way first.
TEST(AnswerBuilder, KeepsTheLineWithinItsBudget) {
    AnswerFields f = Song();
    f.title = std::string(127, 't');
    f.artist = std::string(127, 'r');
    f.album = std::string(255, 'a');
    f.genre = std::string(127, '6');
    f.comment = std::string(127, '9');
    const std::string roomy = BuildFoundLine(f, 4096);
    EXPECT_GT(roomy.size(), 760u);

    const std::string line = BuildFoundLine(f, 760);
    EXPECT_EQ(line.size(), 760u);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_NE(line.find(std::string(127, 't')), std::string::npos) << "title intact";
    EXPECT_NE(line.find(std::string(255, 'a')), std::string::npos) << "album intact";
    EXPECT_EQ(line.find(std::string(127, '9')), std::string::npos) << "field 9 shortened";

    // Even a budget below the fixed part leaves a line the parser takes as code 1.
    std::string tiny = BuildFoundLine(f, 10);
    std::vector<RECO_ITEM> items(1);
    EXPECT_EQ(ParseAnswer(tiny.data(), items.data(), 1), 1);
    EXPECT_EQ(items[0].lAnswerId, 42);
}

// The match evidence rides in field 10, which the class does not read: with it or without it the
// class's record is the same byte for byte, and where it would cost room it stays out.
TEST(AnswerBuilder, TheEvidenceLeavesTheClasssRecordAsItWas) {
    AnswerFields full = Song();
    full.title = std::string(127, 't');
    full.artist = std::string(127, 'r');
    full.album = std::string(255, 'a');
    full.genre = std::string(127, '6');
    full.comment = std::string(127, '9');
    const struct {
        const char* what;
        AnswerFields fields;
        size_t budget;
        bool evidenceFits;
    } cases[] = {
        {"a short line", Song(), 760, true},
        {"a line that fills the signature budget", full, 760, false},
        {"a long line within the fingerprint budget", full, 1024, true},
    };
    for (const auto& c : cases) {
        AnswerFields withEvidence = c.fields;
        withEvidence.evidence = "settled=fingerprint-clear;score=0.912";
        std::string plain = BuildFoundLine(c.fields, c.budget);
        std::string line = BuildFoundLine(withEvidence, c.budget);
        EXPECT_LE(line.size(), c.budget) << c.what;
        EXPECT_EQ(line.size() > plain.size(), c.evidenceFits) << c.what;

        RECO_ITEM before;
        RECO_ITEM after;
        std::memset(static_cast<void*>(&before), 0, sizeof before);
        std::memset(static_cast<void*>(&after), 0, sizeof after);
        ParseAnswer(plain.data(), &before, 1);
        AnswerEvidence evidence;
        ParseAnswer(line.data(), &after, 1, &evidence);
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << c.what;
        if (c.evidenceFits) {
            EXPECT_STREQ(evidence.settledBy, "fingerprint-clear") << c.what;
            EXPECT_DOUBLE_EQ(evidence.score, 0.912) << c.what;
        } else {
            EXPECT_STREQ(evidence.settledBy, "") << c.what;
            EXPECT_EQ(evidence.score, -1.0) << c.what;
        }
    }
}

}  // namespace
}  // namespace lumoreco::server
