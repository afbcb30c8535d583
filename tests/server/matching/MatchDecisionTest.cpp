#include <gtest/gtest.h>

#include <vector>

#include "ServerTestSupport.h"
#include "matching/FingerprintIndex.h"
#include "matching/MatchDecision.h"

namespace lumoreco::server::matching {
namespace {

using testkit::Disturb;
using testkit::WalkFingerprint;

CandidateSet Candidate(double rate, double offAlignment, double otherSong, std::vector<float> blocks) {
    CandidateSet set;
    set.any = true;
    set.best.songId = 5;
    set.best.bitErrorRate = rate;
    set.best.overlapWords = 32 * blocks.size();
    set.best.blockRates = std::move(blocks);
    set.best.offAlignmentRate = offAlignment;
    set.otherSongRate = otherSong;
    return set;
}

TEST(MatchDecision, EachPartOfTheRule) {
    const std::vector<float> even(8, 0.25f);
    const std::vector<float> half = {0.05f, 0.05f, 0.05f, 0.05f, 0.45f, 0.45f, 0.45f, 0.45f};
    struct Case {
        const char* name;
        CandidateSet set;
        bool matched;
        MatchReason reason;
    } cases[] = {
        {"nothing scored", CandidateSet(), false, MatchReason::NoCandidate},
        {"low rate", Candidate(0.05, 0.45, 1.0, std::vector<float>(8, 0.05f)), true, MatchReason::Clear},
        // Heavy noise: the rate is high, but even over the overlap and far below chance.
        {"noisy and even", Candidate(0.25, 0.45, 0.47, even), true, MatchReason::Consistent},
        {"above the highest rate", Candidate(0.35, 0.48, 1.0, std::vector<float>(8, 0.35f)), false,
         MatchReason::TooManyErrors},
        // A quiet or repetitive query sits as low against the song out of line ...
        {"song out of line as close", Candidate(0.25, 0.27, 1.0, even), false, MatchReason::NotDistinct},
        // ... or against another song.
        {"other song as close", Candidate(0.25, 0.45, 0.28, even), false, MatchReason::NotDistinct},
        // Shared material: right in half the blocks, chance in the others.
        {"half the overlap", Candidate(0.25, 0.44, 1.0, half), false, MatchReason::Partial},
    };
    for (const auto& c : cases) {
        const Decision d = Decide(c.set, DecisionParams());
        EXPECT_EQ(d.matched, c.matched) << c.name;
        EXPECT_EQ(d.reason, c.reason) << c.name << ": " << ReasonName(d.reason);
        EXPECT_GE(d.score, 0.0) << c.name;
        EXPECT_LE(d.score, 1.0) << c.name;
    }
}

TEST(MatchDecision, ScoreGrowsWithTheDistanceFromChance) {
    const std::vector<float> blocks(8, 0.1f);
    const DecisionParams params;
    const double exact = Decide(Candidate(0.0, 0.45, 1.0, blocks), params).score;
    const double noisy = Decide(Candidate(0.25, 0.45, 1.0, blocks), params).score;
    const double chance = Decide(Candidate(0.45, 0.45, 1.0, blocks), params).score;
    EXPECT_DOUBLE_EQ(exact, 1.0);
    EXPECT_GT(exact, noisy);
    EXPECT_GT(noisy, chance);
    EXPECT_DOUBLE_EQ(chance, 0.0);
}

TEST(MatchDecision, CapRateHoldsBothLimits) {
    DecisionParams params;
    params.CapRate(0.1);
    EXPECT_FALSE(Decide(Candidate(0.15, 0.45, 1.0, std::vector<float>(8, 0.15f)), params).matched);
    EXPECT_TRUE(Decide(Candidate(0.08, 0.45, 1.0, std::vector<float>(8, 0.08f)), params).matched);
    params.CapRate(0.4);  // only lowers
    EXPECT_DOUBLE_EQ(params.maxRate, 0.1);
}

TEST(CandidateEvidence, BlocksAndTheSongOutOfLine) {
    const auto song = WalkFingerprint(3, 600);
    // 100 words from position 200, the first 64 exact, the rest with 12 bits flipped.
    std::vector<uint32_t> query(song.begin() + 200, song.begin() + 300);
    for (size_t i = 64; i < query.size(); ++i) query[i] ^= 0x00000FFFu;
    CandidateEvidence e;
    e.offset = 200;
    MeasureEvidence(query.data(), query.size(), song.data(), song.size(), 64, InformationParams(), e);
    // 100 pairs: blocks of 32, 32, and 36 (the last 4 fold into the block before).
    ASSERT_EQ(e.blockRates.size(), 3u);
    EXPECT_FLOAT_EQ(e.blockRates[0], 0.0f);
    EXPECT_FLOAT_EQ(e.blockRates[1], 0.0f);
    EXPECT_FLOAT_EQ(e.blockRates[2], 12.0f / 32.0f);
    // A random walk four bit changes a word apart is near chance four words out of line.
    EXPECT_GT(e.offAlignmentRate, 0.3);
    EXPECT_LT(e.offAlignmentRate, 0.6);
}

TEST(MergeCandidateSets, KeepsTheLowerAndRemembersTheOtherSong) {
    CandidateSet a = Candidate(0.30, 0.45, 0.44, {});
    CandidateSet b = Candidate(0.20, 0.40, 1.0, {});
    b.best.songId = 9;
    const CandidateSet m = MergeCandidateSets(a, b);
    EXPECT_EQ(m.best.songId, 9u);
    EXPECT_DOUBLE_EQ(m.otherSongRate, 0.30);  // a's best was another song
    b.best.songId = 5;
    EXPECT_DOUBLE_EQ(MergeCandidateSets(a, b).otherSongRate, 0.44);  // the same song twice
    EXPECT_EQ(MergeCandidateSets(CandidateSet(), a).best.bitErrorRate, 0.30);
}

// Fifty unrelated songs with identifiers 101..150, 900 words each.
FingerprintIndex MakeIndex() {
    FingerprintIndex index;
    for (unsigned k = 0; k < 50; ++k) EXPECT_TRUE(index.Add(101 + k, WalkFingerprint(k, 900)));
    index.Freeze();
    return index;
}

TEST(FingerprintIndex, DecidesOnMoreThanTheRate) {
    const auto index = MakeIndex();
    const auto song = WalkFingerprint(7, 900);
    const auto excerpt = [&](size_t from, size_t words) {
        return std::vector<uint32_t>(song.begin() + static_cast<std::ptrdiff_t>(from),
                                     song.begin() + static_cast<std::ptrdiff_t>(from + words));
    };

    // Eight low bits of every word flipped: a rate of 0.25 that no single threshold between
    // true and wrong candidates would let through, even over the whole query.
    const auto noisy = Disturb(excerpt(100, 256), 0x000000FFu, 1);
    const MatchResult n = index.Match(noisy.data(), noisy.size());
    EXPECT_TRUE(n.matched);
    EXPECT_EQ(n.songId, 108u);
    EXPECT_EQ(n.reason, MatchReason::Consistent);
    EXPECT_NEAR(n.bitErrorRate, 0.25, 1e-9);
    EXPECT_GT(n.score, 0.2);

    // Five eighths of the query from the song, the rest from one that is not in the index:
    // a low rate, but only over part of the query.
    auto shared = excerpt(300, 256);
    const auto other = WalkFingerprint(999, 96);
    std::copy(other.begin(), other.end(), shared.begin() + 160);
    const MatchResult s = index.Match(shared.data(), shared.size());
    EXPECT_FALSE(s.matched);
    EXPECT_EQ(s.songId, 108u);
    EXPECT_EQ(s.reason, MatchReason::Partial);

    // Exact: a clear match with the highest score.
    const auto exact = excerpt(0, 256);
    const MatchResult e = index.Match(exact.data(), exact.size());
    EXPECT_EQ(e.reason, MatchReason::Clear);
    EXPECT_DOUBLE_EQ(e.score, 1.0);

    const std::vector<uint32_t> silence(256, 0x1234u);
    EXPECT_EQ(index.Match(silence.data(), silence.size()).reason, MatchReason::LowInformation);
    const auto unrelated = WalkFingerprint(998, 256);
    EXPECT_FALSE(index.Match(unrelated.data(), unrelated.size()).matched);
}

}  // namespace
}  // namespace lumoreco::server::matching
