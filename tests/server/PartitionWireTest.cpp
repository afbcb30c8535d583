// The front's requests to the partitions and their answers: what one side writes the other
// reads back exactly, and what is not a request or an answer of the expected size is refused.
#include <gtest/gtest.h>

#include <cmath>

#include "service/FingerprintFanOut.h"
#include "wire/PartitionWire.h"

namespace lumoreco::server {
namespace {

// Covers the whole round trip, so a change to either the formatter or the parser that the other
// does not follow fails here.
TEST(PartitionWire, RequestsAndAnswersReadBackExactly) {
    // The three lists hold the smallest and largest word, a list of no words and a list of one.
    // The empty list in the middle has to come back as an empty list in its own place, or the
    // later fingerprint would move up by one.
    const std::vector<std::vector<uint32_t>> fingerprints = {{0, 1, 0xFFFFFFFFu, 0x12345678u}, {}, {7}};
    std::vector<std::vector<uint32_t>> read;
    std::string error;
    // The 10 is a ceiling on fingerprints, so three pass under it. The count handed to
    // ParsePartitionAnswer below is exact instead.
    ASSERT_TRUE(ParsePartitionRequest(FormatPartitionRequest(fingerprints), 10, read, error)) << error;
    EXPECT_EQ(read, fingerprints);

    PartitionAnswer answer;
    answer.partition = 2;
    answer.indexedSongs = 123456;
    PartitionMatch match;
    match.matched = true;
    // Above 2147483647, so a reader that went through a signed 32-bit number would not give it
    // back.
    match.songId = 4000000000u;
    match.bitErrorRate = std::nextafter(0.1, 1.0);  // a rate no short decimal gives back
    // The middle entry is a default one without a match, so the answers must keep their positions.
    // The entries are copies, so the change to the third leaves match as it was.
    answer.matches = {match, PartitionMatch(), match};
    answer.matches[2].bitErrorRate = 0.0;
    PartitionAnswer back;
    ASSERT_TRUE(ParsePartitionAnswer(FormatPartitionAnswer(answer), 3, back, error)) << error;
    EXPECT_EQ(back.partition, 2u);
    EXPECT_EQ(back.indexedSongs, 123456u);
    ASSERT_EQ(back.matches.size(), 3u);
    EXPECT_TRUE(back.matches[0].matched);
    EXPECT_EQ(back.matches[0].songId, 4000000000u);
    EXPECT_EQ(back.matches[0].bitErrorRate, match.bitErrorRate);
    EXPECT_FALSE(back.matches[1].matched);
    EXPECT_EQ(back.matches[2].bitErrorRate, 0.0);
    // An empty reason is how the reader tells that no decision came with the match.
    EXPECT_EQ(back.matches[0].reason, "") << "a match without its decision stays without";

    // The decision, for the answer's evidence, travels with the match.
    answer.matches[0].score = std::nextafter(0.5, 1.0);
    // Score and reason go together: a line with the score alone is refused in a later test.
    answer.matches[0].reason = "consistent";
    ASSERT_TRUE(ParsePartitionAnswer(FormatPartitionAnswer(answer), 3, back, error)) << error;
    EXPECT_EQ(back.matches[0].score, answer.matches[0].score);
    EXPECT_EQ(back.matches[0].reason, "consistent");
}

// A partition that leaves the decision to the front sends both candidate sets of every lookup;
// the front reads back every bit the decision compares.
TEST(PartitionWire, CandidateSetsReadBackExactly) {
    // Values sit one step beside short decimals, so a writer that rounds would be caught by the
    // exact comparisons. The block rates are floats and include both ends of the allowed range, 0
    // and 1.
    matching::CandidateSet set;
    set.any = true;
    set.best.songId = 4000000000u;
    set.best.bitErrorRate = std::nextafter(0.2, 1.0);
    set.best.offAlignmentRate = 0.47;
    set.best.shortSong = true;
    set.best.blockRates = {0.1f, std::nextafter(0.2f, 1.0f), 0.0f, 1.0f};
    set.otherSongRate = std::nextafter(0.3, 0.0);
    PartitionAnswer answer;
    answer.matches.resize(2);
    answer.matches[0].staged = true;
    answer.matches[0].stages.first = set;
    answer.matches[0].stages.last = set;
    // The last set differs from the first in its blocks and its flag, so a reader that mixed up
    // the two sets or dropped an empty block list would fail.
    answer.matches[0].stages.last.best.blockRates.clear();
    answer.matches[0].stages.last.best.shortSong = false;
    answer.matches[1].staged = true;  // no candidate at all
    PartitionAnswer back;
    std::string error;
    ASSERT_TRUE(ParsePartitionAnswer(FormatPartitionAnswer(answer), 2, back, error)) << error;
    for (size_t n = 0; n < 2; ++n) {
        ASSERT_TRUE(back.matches[n].staged);
        for (const auto* pair : {&answer.matches[n].stages.first, &answer.matches[n].stages.last}) {
            // Picks the read-back set that stands where the original one does, first for first and
            // last for last, by comparing addresses rather than contents.
            const auto& got = pair == &answer.matches[n].stages.first ? back.matches[n].stages.first
                                                                      : back.matches[n].stages.last;
            EXPECT_EQ(got.any, pair->any);
            EXPECT_EQ(got.best.songId, pair->best.songId);
            EXPECT_EQ(got.best.bitErrorRate, pair->best.bitErrorRate);
            EXPECT_EQ(got.best.offAlignmentRate, pair->best.offAlignmentRate);
            EXPECT_EQ(got.best.shortSong, pair->best.shortSong);
            EXPECT_EQ(got.best.blockRates, pair->best.blockRates);
            EXPECT_EQ(got.otherSongRate, pair->otherSongRate);
        }
    }

    // Rates travel as the 16 hexadecimal digits of the double's bits. Here the exponent 3fc means
    // 2 to the power -3, and 1.6 / 8 gives 0.2.
    const std::string rate = "3fc999999999999a";  // 0.2
    // The leading fields of one candidate set: song 7, a rate, the short-song flag 0 and two more
    // rates. It ends in a space, so a case only adds the block list and the second set.
    const std::string set6 = "7 " + rate + " 0 " + rate + " " + rate + " ";
    // A "-" stands for a whole missing set or, within a set, for a list of no blocks.
    // 3ff0000000000001 and 3f800001 are the double and the float just above 1. NaN has its own
    // case because a plain "greater than 1" test is false for it. The surplus blocks are all
    // zeros, valid rates in themselves, so only their number is wrong.
    const struct {
        const char* what;
        std::string line;
    } refused[] = {
        {"one set only", "2 -"},
        {"a third set", "2 - - -"},
        {"a set cut short", "2 7 " + rate + " 0 " + rate + " -"},
        {"short-song flag not 0 or 1", "2 7 " + rate + " 2 " + rate + " " + rate + " - -"},
        {"a rate above 1", "2 7 3ff0000000000001 0 " + rate + " " + rate + " - -"},
        {"a NaN rate", "2 " + set6 + "- 7 7ff8000000000000 0 " + rate + " " + rate + " -"},
        {"a block rate above 1", "2 " + set6 + "3f800001 -"},
        {"a block cut short", "2 " + set6 + "3e4ccc -"},
        {"too many blocks", "2 " + set6 + std::string(8 * (kMaxPartitionBlocks + 1), '0') + " -"},
        {"an empty block list", "2 " + set6 + " -"},
    };
    // The header gives version 1, partition 0 and 10 songs, and one answer is expected, so only
    // the line under test can be the cause of a refusal.
    for (const auto& c : refused) {
        PartitionAnswer a;
        EXPECT_FALSE(ParsePartitionAnswer("lumoreco-partition 1 0 10\n" + c.line + "\n", 1, a, error))
            << c.what;
    }
    // The counterpart of the refusals: the same leading fields with one whole block, 3e4ccccd for
    // 0.2f, are accepted.
    PartitionAnswer a;
    EXPECT_TRUE(ParsePartitionAnswer("lumoreco-partition 1 0 10\n2 " + set6 + "3e4ccccd -\n", 1, a, error))
        << error;
    EXPECT_EQ(a.matches[0].stages.first.best.blockRates, std::vector<float>{0.2f});
}

TEST(PartitionWire, RefusesWhatIsNotARequest) {
    // Exactly 256 words of eight lower-case digits, the longest line allowed. One case adds a
    // 257th word, and the end of the test sends the line as it is.
    const std::string words256(256 * 8, 'a');
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a recognition query", "0p,q%09meta=T|A|B|240|192|4000000||x%09sig=1%2C2%0D%0A"},
        {"no line end", "lumoreco-partition 1"},
        {"another version", "lumoreco-partition 2\n"},
        {"a word cut short", "lumoreco-partition 1\n0000000\n"},
        {"a word that is not hexadecimal", "lumoreco-partition 1\n0000000g\n"},
        {"upper-case digits", "lumoreco-partition 1\n0000000A\n"},
        {"more than 256 words", "lumoreco-partition 1\n" + words256 + "00000000\n"},
        {"more lines than allowed", "lumoreco-partition 1\n\n\n\n"},
    };
    // At most two fingerprints are allowed here. The last case has three empty lines after its
    // header, which count as three empty fingerprints.
    for (const auto& c : cases) {
        std::vector<std::vector<uint32_t>> read;
        std::string error;
        EXPECT_FALSE(ParsePartitionRequest(c.text, 2, read, error)) << c.what;
        // A refusal must also say why, so the caller has something to report.
        EXPECT_FALSE(error.empty()) << c.what;
    }
    std::vector<std::vector<uint32_t>> read;
    std::string error;
    EXPECT_TRUE(ParsePartitionRequest("lumoreco-partition 1\n" + words256 + "\n", 2, read, error)) << error;
}

TEST(PartitionWire, RefusesWhatIsNotAnAnswerOfTheRequestsSize) {
    const std::string nan = "7ff8000000000000";
    // The bits of 0.5. In the cases below 4000000000000000 is 2.0, and 4294967296 is one more than
    // a 32-bit song number can hold.
    const std::string half = "3fe0000000000000";
    // Where a case spoils one answer line, the other is a plain "0", no match, so the count of two
    // is still right. A bare "2" is refused because that code must be followed by two candidate
    // sets.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a recognition answer", "1\t5\tTitle\n0\n"},
        {"one answer short", "lumoreco-partition 1 0 10\n0\n"},
        {"one answer too many", "lumoreco-partition 1 0 10\n0\n0\n0\n"},
        {"no song count", "lumoreco-partition 1 0\n0\n0\n"},
        {"a negative partition", "lumoreco-partition 1 -1 10\n0\n0\n"},
        {"a rate that is not a number", "lumoreco-partition 1 0 10\n1 5 " + nan + "\n0\n"},
        {"a rate above 1", "lumoreco-partition 1 0 10\n1 5 4000000000000000\n0\n"},
        {"a song number too large", "lumoreco-partition 1 0 10\n1 4294967296 " + half + "\n0\n"},
        {"a match without a rate", "lumoreco-partition 1 0 10\n1 5\n0\n"},
        {"a score without a reason", "lumoreco-partition 1 0 10\n1 5 " + half + " " + half + "\n0\n"},
        {"a reason that is not a word", "lumoreco-partition 1 0 10\n1 5 " + half + " " + half + " A;b\n0\n"},
        {"a score above 1", "lumoreco-partition 1 0 10\n1 5 " + half + " 4000000000000000 clear\n0\n"},
        {"a code other than 0 or 1", "lumoreco-partition 1 0 10\n2\n0\n"},
        {"the last line without its end", "lumoreco-partition 1 0 10\n0\n0"},
    };
    for (const auto& c : cases) {
        PartitionAnswer answer;
        std::string error;
        EXPECT_FALSE(ParsePartitionAnswer(c.text, 2, answer, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    PartitionAnswer answer;
    std::string error;
    // The same shape as the refused texts but well formed, which shows that the header and the
    // count of two are not what fails them.
    ASSERT_TRUE(ParsePartitionAnswer("lumoreco-partition 1 0 10\n1 5 " + half + "\n0\n", 2, answer, error))
        << error;
    EXPECT_EQ(answer.matches[0].bitErrorRate, 0.5);
}

// Of several partitions' answers to one fingerprint a front keeps a match over none, then the
// lower rate, then the lower song: what one index over all the songs would take first.
TEST(PartitionWire, TheFrontKeepsTheMatchOfLowestRate) {
    const auto match = [](uint32_t song, double rate) {
        PartitionMatch m;
        m.matched = true;
        m.songId = song;
        m.bitErrorRate = rate;
        return m;
    };
    // In the rate case the better match has the higher song number, 9 against 3, so the test fails
    // if song numbers were compared before rates.
    const struct {
        const char* what;
        PartitionMatch a, b;
    } cases[] = {
        {"a match over none", match(9, 0.16), PartitionMatch()},
        {"the lower rate", match(9, 0.02), match(3, 0.05)},
        {"the lower song on equal rates", match(3, 0.05), match(9, 0.05)},
    };
    // Each pair is asked both ways round, since an order that said yes to both would make the kept
    // match depend on which partition answered first.
    for (const auto& c : cases) {
        EXPECT_TRUE(BetterMatch(c.a, c.b)) << c.what;
        EXPECT_FALSE(BetterMatch(c.b, c.a)) << c.what;
    }
    EXPECT_FALSE(BetterMatch(match(3, 0.05), match(3, 0.05))) << "no answer is better than itself";
}

}  // namespace
}  // namespace lumoreco::server
