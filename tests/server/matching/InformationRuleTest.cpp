#include <gtest/gtest.h>

#include <vector>

#include "ServerTestSupport.h"
#include "matching/FingerprintIndex.h"
#include "matching/InformationRule.h"

namespace lumoreco::server::matching {
namespace {

using testkit::WalkFingerprint;

// The word digital silence fingerprints to, repeated for as long as the silence lasts.
constexpr uint32_t kSilenceWord = 627964279u;

std::vector<uint32_t> Repeat(uint32_t word, size_t n) { return std::vector<uint32_t>(n, word); }

// n different words, none of them the silence word.
std::vector<uint32_t> Distinct(size_t n, uint32_t seed) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(seed * 0x01000193u + static_cast<uint32_t>(i) * 0x9E3779B1u);
    return out;
}

std::vector<uint32_t> Join(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The rule switched off on every side: how the matcher behaved before it.
MatcherParams WithoutRule() {
    MatcherParams p;
    p.information = {0.0, 1.0, false};
    return p;
}

TEST(InformationRule, TellsSilenceAndTonesFromMusic) {
    const InformationParams params;
    std::vector<uint32_t> twoWords;
    for (size_t i = 0; i < 256; ++i) twoWords.push_back(i % 2 ? 0x12345678u : 0x9ABCDEF0u);
    const auto music = WalkFingerprint(4, 256);
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        bool query;  // QueryCarriesInformation
        bool song;   // SongCarriesInformation
    } cases[] = {
        {"silence", Repeat(kSilenceWord, 256), false, false},
        {"a tone flickering between two words", twoWords, false, false},
        {"music", music, true, true},
        // Three quarters of a query may be one held word (a song that opens with 20 s of
        // silence); one word more and the run decides, though the distinct words would do.
        {"three quarters silence, then music", Join(Repeat(kSilenceWord, 192), Distinct(64, 5)), true, true},
        {"more than three quarters silence", Join(Repeat(kSilenceWord, 193), Distinct(63, 5)), false, true},
        // A song that opens with a long silence is still music after it.
        {"song with a long silent intro", Join(Repeat(kSilenceWord, 600), Distinct(348, 6)), true, true},
        {"nothing", {}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QueryCarriesInformation(c.words.data(), c.words.size(), params), c.query) << c.name;
        EXPECT_EQ(SongCarriesInformation(c.words.data(), c.words.size(), params), c.song) << c.name;
    }

    const InformationFigures held = MeasureInformation(cases[3].words.data(), cases[3].words.size());
    EXPECT_EQ(held.words, 256u);
    EXPECT_EQ(held.longestRun, 192u);
    EXPECT_EQ(held.distinctWords, 65u);
    const InformationFigures silence = MeasureInformation(cases[0].words.data(), cases[0].words.size());
    EXPECT_EQ(silence.distinctWords, 1u);
    EXPECT_EQ(silence.longestRun, 256u);
}

// The song check counts distinct words only until there are enough: at the threshold and on
// either side of it, with words that collide in its table and zero words, it says what the full
// count says.
TEST(InformationRule, TheSongCheckAgreesWithTheDistinctCountAtItsThreshold) {
    const InformationParams params;  // an eighth of the words distinct
    for (const size_t distinct : {size_t{124}, size_t{125}, size_t{126}}) {
        std::vector<uint32_t> words;
        for (size_t i = 0; i < 1000; ++i) words.push_back(static_cast<uint32_t>((i % distinct) << 20));
        words[7] = 0;  // zero is a word like any other here
        const InformationFigures f = MeasureInformation(words.data(), words.size());
        const bool expected = static_cast<double>(f.distinctWords) >= params.minDistinctShare * 1000;
        EXPECT_EQ(SongCarriesInformation(words.data(), words.size(), params), expected) << distinct;
    }
}

TEST(InformationRule, PairsOfRepeatedWordsAreLeftOutOfTheComparison) {
    // query:     A A A B      reference: A A C B      (offset 0)
    // Pair 1 repeats on both sides and is left out; pair 2 repeats on the query side only and
    // counts, with its differing bits.
    const uint32_t A = 0xF0F0F0F0u, B = 0x0000FFFFu, C = 0xF0F0F0F1u;
    const std::vector<uint32_t> query = {A, A, A, B};
    const std::vector<uint32_t> ref = {A, A, C, B};
    const AlignedErrors e = CompareInformative(query.data(), 4, ref.data(), 4, 0, InformationParams{});
    EXPECT_EQ(e.overlapWords, 3u);
    EXPECT_EQ(e.bitErrors, 1u);

    const AlignedErrors all =
        CompareInformative(query.data(), 4, ref.data(), 4, 0, WithoutRule().information);
    EXPECT_EQ(all.overlapWords, 4u);
    EXPECT_EQ(all.bitErrors, 1u);
}

// The faults real music showed: a silent query matched a silent catalogue song at a bit error
// rate of 0, and a sound effect whose silent tail lined up with the silent intro of a song
// matched that song. Each case also runs without the rule, to show it is the rule that refuses.
TEST(InformationRule, LowInformationNeverMatches) {
    const auto silentSong = Repeat(kSilenceWord, 900);
    const auto songWithSilentIntro = Join(Repeat(kSilenceWord, 100), WalkFingerprint(21, 800));
    // 80 words of a sound that no song holds, then 70 words of silence.
    const auto effectWithSilentTail = Join(WalkFingerprint(99, 80), Repeat(kSilenceWord, 70));
    const auto silentQuery = Repeat(kSilenceWord, 256);

    struct Case {
        const char* name;
        const std::vector<uint32_t>& query;
    } cases[] = {{"silent query", silentQuery}, {"silent tail", effectWithSilentTail}};
    for (const bool rule : {true, false}) {
        FingerprintIndex index(rule ? MatcherParams{} : WithoutRule());
        EXPECT_EQ(index.Add(1, silentSong), !rule) << "a silent song is refused by the rule";
        EXPECT_TRUE(index.Add(2, songWithSilentIntro));
        for (unsigned k = 0; k < 10; ++k) index.Add(10 + k, WalkFingerprint(k, 900));
        index.Freeze();
        for (const auto& c : cases) {
            EXPECT_EQ(index.Match(c.query.data(), c.query.size()).matched, !rule)
                << c.name << (rule ? " with" : " without") << " the rule";
        }
        // The song itself is found either way, silent intro and all.
        const std::vector<uint32_t> opening(songWithSilentIntro.begin(), songWithSilentIntro.begin() + 256);
        const MatchResult m = index.Match(opening.data(), opening.size());
        EXPECT_TRUE(m.matched);
        EXPECT_EQ(m.songId, 2u);
        EXPECT_EQ(m.offset, 0);
    }
}

// Noise that reaches the top bits of every word leaves no intact key, while the bit error rate
// stays low: only the second, wider vote finds the song.
TEST(FingerprintIndex, TopBitNoiseIsFoundByTheWiderVote) {
    // Words unlike their neighbours: in a random walk a flipped word can equal its neighbour in
    // every key bit, and the first vote would find the song one word off.
    const auto song = Distinct(900, 7);
    std::vector<uint32_t> query(song.begin() + 200, song.begin() + 456);
    for (size_t i = 0; i < query.size(); ++i) query[i] ^= 1u << (31 - i % 16);

    for (const bool secondVote : {true, false}) {
        MatcherParams params;
        params.secondVote = secondVote;
        FingerprintIndex index(params);
        for (unsigned k = 0; k < 20; ++k) index.Add(100 + k, WalkFingerprint(1000 + k, 900));
        index.Add(7, song);
        index.Freeze();
        const MatchResult m = index.Match(query.data(), query.size());
        if (!secondVote) {
            EXPECT_FALSE(m.matched) << "no intact key, no second vote";
            continue;
        }
        ASSERT_TRUE(m.matched);
        EXPECT_EQ(m.songId, 7u);
        EXPECT_EQ(m.offset, 200);
        EXPECT_NEAR(m.bitErrorRate, 1.0 / 32.0, 0.005);
    }
}

}  // namespace
}  // namespace lumoreco::server::matching
