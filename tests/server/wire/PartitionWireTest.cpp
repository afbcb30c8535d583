// The front's requests to the partitions and their answers: what one side writes the other
// reads back exactly, and what is not a request or an answer of the expected size is refused.
#include <gtest/gtest.h>

#include <cmath>

#include "wire/PartitionWire.h"

namespace lumoreco::server {
namespace {

using matching::CandidateSet;
using matching::LookupStage;

// Rates are compared with plain equality, not a tolerance, because a rate that moved by a single
// bit could tip a comparison with a threshold. The expectations are non-fatal, so one run shows
// every field that differs.
void ExpectSameSet(const CandidateSet& got, const CandidateSet& sent) {
    EXPECT_EQ(got.any, sent.any);
    EXPECT_EQ(got.best.songId, sent.best.songId);
    EXPECT_EQ(got.best.offset, sent.best.offset);
    EXPECT_EQ(got.best.bitErrorRate, sent.best.bitErrorRate);
    EXPECT_EQ(got.best.offAlignmentRate, sent.best.offAlignmentRate);
    EXPECT_EQ(got.best.shortSong, sent.best.shortSong);
    EXPECT_EQ(got.best.blockRates, sent.best.blockRates);
    EXPECT_EQ(got.otherSongRate, sent.otherSongRate);
}

// Covers both stages shown here with their lists empty and filled, since a reader that guessed the
// stage from the presence of voted songs would still pass on the simpler queries.
TEST(PartitionWire, RequestsReadBackExactly) {
    std::vector<PartitionQuery> queries(4);
    // The words span the whole unsigned range. Small ones matter too: each word travels as eight
    // hexadecimal digits, so 1 must keep its leading zeros.
    queries[0].words = {0, 1, 0xFFFFFFFFu, 0x12345678u};
    queries[1].stage = LookupStage::WideVote;  // and no words
    queries[2].stage = LookupStage::TimeScales;
    queries[2].words = {7};
    // The song number 4000000000 is above 2147483647 and would turn negative if read as a signed
    // 32-bit value, while the offset beside it is nearly the lowest such a value can hold. Two
    // songs also check that the pairs keep their order.
    queries[2].voted = {{4000000000u, -2147483647}, {3, 0}};
    queries[3].stage = LookupStage::TimeScales;
    queries[3].words = {8};
    std::vector<PartitionQuery> read;
    std::string error;
    // The limit of 10 lines is well above the four queries sent, so it plays no part here. The
    // sizes are asserted before the loops because both vectors are indexed by the same counter.
    ASSERT_TRUE(ParsePartitionRequest(FormatPartitionRequest(queries), 10, read, error)) << error;
    ASSERT_EQ(read.size(), queries.size());
    for (size_t n = 0; n < queries.size(); ++n) {
        EXPECT_EQ(read[n].stage, queries[n].stage);
        EXPECT_EQ(read[n].words, queries[n].words);
        ASSERT_EQ(read[n].voted.size(), queries[n].voted.size());
        for (size_t k = 0; k < read[n].voted.size(); ++k) {
            EXPECT_EQ(read[n].voted[k].songId, queries[n].voted[k].songId);
            EXPECT_EQ(read[n].voted[k].offset, queries[n].voted[k].offset);
        }
    }
}

// The front decides from the partitions' candidate sets; it reads back every bit the decision
// compares, and the offset it sends back for the search over time scales.
TEST(PartitionWire, CandidateSetsReadBackExactly) {
    CandidateSet set;
    set.any = true;
    set.best.songId = 4000000000u;
    set.best.offset = -17;
    // The double right next to 0.2. A format that wrote too few digits would bring back 0.2
    // itself, and the exact comparison would catch it.
    set.best.bitErrorRate = std::nextafter(0.2, 1.0);
    set.best.offAlignmentRate = 0.47;
    set.best.shortSong = true;
    set.best.blockRates = {0.1f, std::nextafter(0.2f, 1.0f), 0.0f, 1.0f};
    set.otherSongRate = std::nextafter(0.3, 0.0);
    // The copy keeps the awkward rates but has no blocks, a cleared flag and a positive offset. It
    // is the set that goes into the time-scale line below.
    CandidateSet plain = set;
    plain.best.blockRates.clear();
    plain.best.shortSong = false;
    plain.best.offset = 300;

    // A vote's alignments: one with two songs (one with its evidence), one with none.
    std::vector<matching::ScoredAlignment> vote(2);
    // The first alignment holds a song with its rates per block and one without, so the reader
    // must tell a measured song from an unmeasured one within the same line. The second has votes
    // but no scored songs, which must come back as an empty list, not as a missing alignment.
    vote[0].votes = 40;
    vote[0].songId = 4000000000u;
    vote[0].at = -3;
    vote[0].songs.resize(2);
    vote[0].songs[0].songId = 7;
    vote[0].songs[0].offset = -2;
    vote[0].songs[0].rate = std::nextafter(0.2, 1.0);
    vote[0].songs[0].overlapWords = 256;
    vote[0].songs[0].measured = true;
    // Block rates are floats, unlike the double rates around them, so the nudge by one step is
    // taken in float as well.
    vote[0].songs[0].blockRates = {0.1f, std::nextafter(0.2f, 1.0f)};
    vote[0].songs[0].offAlignmentRate = 0.47;
    vote[0].songs[1].songId = 8;
    vote[0].songs[1].shortSong = true;
    vote[1].votes = 2;

    PartitionAnswer answer;
    // The partition and song count differ from each other and from the number of lines, so swapped
    // header fields would show.
    answer.partition = 2;
    answer.indexedSongs = 123456;
    answer.lines.resize(3);
    answer.lines[0].vote = vote;
    // lines[1]: no alignment at all
    answer.lines[2].scaled = true;
    // Only the middle of the three scales carries voted alignments. A reader that lost its place
    // would attach them to a neighbour, or take the following scale for part of them. The default
    // set beside the filled one checks that a set with no candidate keeps its position.
    for (int s = 0; s < 3; ++s)
        answer.lines[2].scales.push_back(
            matching::ScaleSets{{plain, CandidateSet()},
                                CandidateSet(),
                                s == 1 ? vote : std::vector<matching::ScoredAlignment>()});
    PartitionAnswer back;
    std::string error;
    ASSERT_TRUE(ParsePartitionAnswer(FormatPartitionAnswer(answer), 3, back, error)) << error;
    EXPECT_EQ(back.partition, 2u);
    EXPECT_EQ(back.indexedSongs, 123456u);
    ASSERT_EQ(back.lines.size(), 3u);
    // A fatal assertion here leaves only this lambda, which must therefore return nothing; the
    // test goes on with the next line or scale. The size checks come before the indexing they
    // protect.
    const auto sameAlignments = [](const std::vector<matching::ScoredAlignment>& got,
                                   const std::vector<matching::ScoredAlignment>& sent) {
        ASSERT_EQ(got.size(), sent.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].votes, sent[k].votes);
            EXPECT_EQ(got[k].songId, sent[k].songId);
            EXPECT_EQ(got[k].at, sent[k].at);
            ASSERT_EQ(got[k].songs.size(), sent[k].songs.size());
            for (size_t n = 0; n < got[k].songs.size(); ++n) {
                const auto& g = got[k].songs[n];
                const auto& w = sent[k].songs[n];
                EXPECT_EQ(g.songId, w.songId);
                EXPECT_EQ(g.offset, w.offset);
                EXPECT_EQ(g.rate, w.rate);
                EXPECT_EQ(g.overlapWords, w.overlapWords);
                EXPECT_EQ(g.shortSong, w.shortSong);
                EXPECT_EQ(g.measured, w.measured);
                EXPECT_EQ(g.blockRates, w.blockRates);
                EXPECT_EQ(g.offAlignmentRate, w.offAlignmentRate);
            }
        }
    };
    for (size_t n = 0; n < 2; ++n) {
        EXPECT_FALSE(back.lines[n].scaled);
        sameAlignments(back.lines[n].vote, answer.lines[n].vote);
    }
    // The flag decides which part of a line is meaningful: alignments for a vote, scales for a
    // search over time scales. It is asserted first, since the loop below indexes the scales.
    ASSERT_TRUE(back.lines[2].scaled);
    ASSERT_EQ(back.lines[2].scales.size(), 3u);
    for (size_t s = 0; s < 3; ++s) {
        const auto& got = back.lines[2].scales[s];
        const auto& sent = answer.lines[2].scales[s];
        ASSERT_EQ(got.realigned.size(), 2u);
        for (size_t k = 0; k < 2; ++k) ExpectSameSet(got.realigned[k], sent.realigned[k]);
        sameAlignments(got.votedAlignments, sent.votedAlignments);
    }
}

TEST(PartitionWire, RefusesWhatIsNotARequest) {
    // The longest word list a query may have: 256 words of 8 digits, 2048 characters. One case
    // adds a single word to it, and the last check accepts it as it is, which pins the limit from
    // both sides.
    const std::string words256(256 * 8, 'a');
    const std::string head = "lumoreco-partition 2\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a recognition query", "0p,q%09meta=T|A|B|240|192|4000000||x%09sig=1%2C2%0D%0A"},
        {"no line end", "lumoreco-partition 2"},
        {"another version", "lumoreco-partition 1\n00000000\n"},
        {"no stage", head + "00000000\n"},
        {"an unknown stage", head + "x 00000000\n"},
        {"a word cut short", head + "f 0000000\n"},
        {"a word that is not hexadecimal", head + "f 0000000g\n"},
        {"upper-case digits", head + "f 0000000A\n"},
        {"more than 256 words", head + "f " + words256 + "00000000\n"},
        {"more lines than allowed", head + "f \nf \nf \n"},
        {"voted songs for a vote", head + "f 00000000 5 0\n"},
        {"a voted song without its offset", head + "s 00000000 5\n"},
        {"too many voted songs", head + "s 00000000 5 0 6 0 7 0\n"},
        {"an offset of -0", head + "s 00000000 5 -0\n"},
        {"an offset beyond 32 bits", head + "s 00000000 5 2147483648\n"},
        {"an offset that is not a number", head + "s 00000000 5 1x\n"},
    };
    // At most 2 lines are allowed, so the case with three fails on its count. The offset
    // 2147483648 is one past the largest signed 32-bit value. Each case gets its own error text,
    // so a message left by an earlier refusal cannot pass for this one's.
    for (const auto& c : cases) {
        std::vector<PartitionQuery> read;
        std::string error;
        EXPECT_FALSE(ParsePartitionRequest(c.text, 2, read, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    std::vector<PartitionQuery> read;
    std::string error;
    // Accepting the full-length query also shows that the shared heading is valid, so the cases
    // built on it are refused for what follows it.
    EXPECT_TRUE(ParsePartitionRequest(head + "f " + words256 + "\n", 2, read, error)) << error;
}

TEST(PartitionWire, RefusesWhatIsNotAnAnswerOfTheRequestsSize) {
    const std::string head = "lumoreco-partition 2 0 10\n";
    // Rates travel as the bits of the number in hexadecimal, which is how they survive exactly.
    // Doubles take 16 digits and block rates, being floats, take 8. The cases with
    // 3ff0000000000001 and 3f800001 are each one step above 1.0, the smallest excess that must be
    // refused.
    const std::string rate = "3fc999999999999a";         // 0.2
    // In order: song number, offset, rate, short-song flag and overlapping words. The cases below
    // replace one of these at a time; 4294967296, for example, is one more than an unsigned 32-bit
    // song number can hold.
    const std::string song = "7 0 " + rate + " 0 256 ";  // then OFF BLOCKS
    const std::string a1 = "v 1 9 7 0 1 ";  // one alignment of 9 votes in song 7, one song scored
    const std::string one = a1 + song;
    const std::string set = "7 0 " + rate + " 0 " + rate + " " + rate + " -";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a recognition answer", "1\t5\tTitle\n0\n"},
        {"the former version", "lumoreco-partition 1 0 10\nv 0\nv 0\n"},
        {"one answer short", head + "v 0\n"},
        {"one answer too many", head + "v 0\nv 0\nv 0\n"},
        {"no song count", "lumoreco-partition 2 0\nv 0\nv 0\n"},
        {"a negative partition", "lumoreco-partition 2 -1 10\nv 0\nv 0\n"},
        {"a vote without its alignments", head + "v\nv 0\n"},
        {"an alignment missing", head + "v 2 9 7 0 0\nv 0\n"},
        {"an alignment too many", head + "v 0 9 7 0 0\nv 0\n"},
        {"too many alignments", head + "v 65\nv 0\n"},
        {"more songs than an alignment scores", head + "v 1 9 7 0 5\nv 0\n"},
        {"a song cut short", head + a1 + "7 0 " + rate + " 0\nv 0\n"},
        {"a song number too large", head + a1 + "4294967296 0 " + rate + " 0 256 - -\nv 0\n"},
        {"short-song flag not 0 or 1", head + a1 + "7 0 " + rate + " 2 256 - -\nv 0\n"},
        {"a rate above 1", head + a1 + "7 0 3ff0000000000001 0 256 - -\nv 0\n"},
        {"a NaN rate", head + a1 + "7 0 7ff8000000000000 0 256 - -\nv 0\n"},
        {"an offset of -0", head + a1 + "7 -0 " + rate + " 0 256 - -\nv 0\n"},
        {"blocks without their rate out of line", head + one + "- 3e4ccccd\nv 0\n"},
        {"a block rate above 1", head + one + rate + " 3f800001\nv 0\n"},
        {"a block cut short", head + one + rate + " 3e4ccc\nv 0\n"},
        {"too many blocks",
         head + one + rate + " " + std::string(8 * (kMaxPartitionBlocks + 1), '0') + "\nv 0\n"},
        {"an empty block list", head + one + rate + " \nv 0\n"},
        {"scales with a set missing", head + "s 2 1 - 0 -\nv 0\n"},
        {"scales with a set too many", head + "s 1 1 - 0 - 0\nv 0\n"},
        {"a realigned set cut short", head + "s 1 1 7 0 " + rate + " 0 0\nv 0\n"},
        {"too many scales", head + "s 17 0" + std::string(2 * 17, ' ') + "\nv 0\n"},
        {"too many voted songs", head + "s 1 3 - - - 0\nv 0\n"},
        {"another kind of line", head + "0\nv 0\n"},
        {"the last line without its end", head + "v 0\nv 0"},
    };
    // Two answers are expected, so one line and three lines are both refused: the front pairs
    // answers with its queries by position, and a wrong count would shift them.
    for (const auto& c : cases) {
        PartitionAnswer answer;
        std::string error;
        EXPECT_FALSE(ParsePartitionAnswer(c.text, 2, answer, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    PartitionAnswer answer;
    std::string error;
    // One vote line and one time-scale line, built from the same pieces as the refused cases,
    // prove those pieces well formed. The second reads as one scale with one realigned set,
    // followed by a vote of no alignments.
    ASSERT_TRUE(
        ParsePartitionAnswer(head + one + rate + " 3e4ccccd\ns 1 1 " + set + " 0\n", 2, answer, error))
        << error;
    PartitionAnswer unmeasured;
    // A dash in both places means a song that was not measured. Blocks given without their rate
    // are refused above, so the two go together.
    EXPECT_TRUE(ParsePartitionAnswer(head + one + "- -\nv 0\n", 2, unmeasured, error)) << error;
    ASSERT_EQ(answer.lines[0].vote.size(), 1u);
    // The block 3e4ccccd holds the bits of 0.2f, so equality is exact. Using at() makes an empty
    // song list fail the test by an exception instead of reading past its end.
    EXPECT_EQ(answer.lines[0].vote[0].songs.at(0).blockRates, std::vector<float>{0.2f});
    EXPECT_TRUE(answer.lines[1].scaled);
}

}  // namespace
}  // namespace lumoreco::server
