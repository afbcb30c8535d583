#include <gtest/gtest.h>

#include <vector>

#include "ServerTestSupport.h"
#include "matching/BitErrorRate.h"
#include "matching/FingerprintIndex.h"

namespace lumoreco::server::matching {
namespace {

using testkit::Disturb;
using testkit::WalkFingerprint;

constexpr size_t kSongWords = 900;
constexpr size_t kQueryWords = 256;

// Fifty unrelated songs with identifiers 101..150.
FingerprintIndex MakeIndex(MatcherParams params = {}) {
    FingerprintIndex index(params);
    for (unsigned k = 0; k < 50; ++k) {
        EXPECT_TRUE(index.Add(101 + k, WalkFingerprint(k, kSongWords)));
    }
    index.Freeze();
    return index;
}

std::vector<uint32_t> Excerpt(unsigned song, size_t from, size_t words) {
    const auto all = WalkFingerprint(song, kSongWords);
    return std::vector<uint32_t>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                 all.begin() + static_cast<std::ptrdiff_t>(from + words));
}

TEST(FingerprintIndex, FindsTheSongAndTheOffsetOfAnExcerpt) {
    const auto index = MakeIndex();
    struct Case {
        size_t from;
        uint32_t mask;  // bits flipped in every third word
    } cases[] = {{0, 0}, {300, 0}, {0, 0x00F0F00Fu}, {600, 0x80000001u}};
    for (const auto& c : cases) {
        const auto query = Disturb(Excerpt(7, c.from, kQueryWords), c.mask, 3);
        const MatchResult m = index.Match(query.data(), query.size());
        ASSERT_TRUE(m.matched) << "from " << c.from;
        EXPECT_EQ(m.songId, 108u);
        EXPECT_EQ(m.offset, static_cast<int32_t>(c.from));
        // Words that carry no information of their own (a repeat of the one before) may be left
        // out of the comparison, so the overlap and the rate are near, not at, their full values.
        EXPECT_GE(m.overlapWords, kQueryWords * 9 / 10);
        EXPECT_LE(m.overlapWords, kQueryWords);
        const double expected = __builtin_popcount(c.mask) / (3 * 32.0);
        EXPECT_NEAR(m.bitErrorRate, expected, 0.01);
    }
}

// Flipping the low bits of every word changes every full word but no key: the reason the index
// keys on the top bits only. A flip inside the key is found by the second vote alone, which looks
// up the keys one bit away.
TEST(FingerprintIndex, KeysAreTopBitsAndTheSecondVoteForgivesOneFlippedKeyBit) {
    const auto query = Disturb(Excerpt(3, 0, kQueryWords), 0x0000100Fu, 1);
    MatcherParams key20;
    key20.minKeyBits = key20.maxKeyBits = 20;  // the key is bits 12 to 31: bit 12 is flipped
    key20.secondVote = false;
    key20.alignRadius = 0;  // only the votes' own alignments are scored
    // A walk's word one place along is four bits away, so the song one word out of line is a
    // match to the decision (at 0.23); the rate alone shows which alignments the keys found.
    key20.decision.CapRate(0.17);
    MatcherParams key19 = key20;
    key19.minKeyBits = key19.maxKeyBits = 19;  // bits 13 to 31: all intact
    MatcherParams key20Wide = key20;
    key20Wide.secondVote = true;
    struct Case {
        const char* name;
        MatcherParams params;
        bool found;
    } cases[] = {{"20-bit key, one vote", key20, false},
                 {"19-bit key, one vote", key19, true},
                 {"20-bit key, second vote", key20Wide, true}};
    for (const auto& c : cases) {
        const MatchResult m = MakeIndex(c.params).Match(query.data(), query.size());
        EXPECT_EQ(m.matched, c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(m.songId, 104u) << c.name;
            EXPECT_NEAR(m.bitErrorRate, 5.0 / 32.0, 1e-9) << c.name;
        }
    }
}

TEST(FingerprintIndex, QueriesThatMustNotMatch) {
    const auto index = MakeIndex();
    const std::vector<uint32_t> zeros(kQueryWords, 0);
    const auto unrelated = WalkFingerprint(999, kQueryWords);
    const auto tooShort = Excerpt(5, 0, 40);  // exact, but below the least overlap
    // Every word wrong in a third of its bits: the votes find the song, the error rate refuses it.
    const auto tooNoisy = Disturb(Excerpt(5, 0, kQueryWords), 0x0000FFFFu >> 5, 1);
    struct Case {
        const char* name;
        const std::vector<uint32_t>& words;
    } cases[] = {{"all zero", zeros}, {"unrelated", unrelated}, {"too short", tooShort}};
    for (const auto& c : cases) {
        const MatchResult m = index.Match(c.words.data(), c.words.size());
        EXPECT_FALSE(m.matched) << c.name;
    }
    EXPECT_FALSE(index.Match(nullptr, 10).matched);
    EXPECT_FALSE(index.Match(zeros.data(), 0).matched);

    // A query word that differs in 11 of its 32 low bits keeps its top bits only up to bit 20,
    // so use a 16-bit key to let it vote, and see the threshold refuse it.
    MatcherParams coarse;
    coarse.minKeyBits = coarse.maxKeyBits = 16;
    const MatchResult noisy = MakeIndex(coarse).Match(tooNoisy.data(), tooNoisy.size());
    EXPECT_FALSE(noisy.matched);
    EXPECT_EQ(noisy.songId, 106u);
    EXPECT_NEAR(noisy.bitErrorRate, 11.0 / 32.0, 1e-9);
}

// A short file's record fingerprint is its words followed by zero padding; the padding is not
// compared, so it does not raise the error rate.
TEST(FingerprintIndex, TrailingZeroPaddingIsNotPartOfTheQuery) {
    const auto index = MakeIndex();
    auto query = Excerpt(9, 0, 100);
    query.resize(kQueryWords, 0);
    const MatchResult m = index.Match(query.data(), query.size());
    ASSERT_TRUE(m.matched);
    EXPECT_EQ(m.songId, 110u);
    EXPECT_GE(m.overlapWords, 90u);
    EXPECT_LE(m.overlapWords, 100u);
    EXPECT_EQ(m.bitErrorRate, 0.0);
}

TEST(FingerprintIndex, IsBuiltOnceThenOnlyRead) {
    FingerprintIndex index;
    const auto words = WalkFingerprint(1, kSongWords);
    EXPECT_FALSE(index.Match(words.data(), kQueryWords).matched) << "not frozen yet";
    EXPECT_FALSE(index.Add(1, {})) << "empty fingerprint";
    EXPECT_TRUE(index.Add(1, words));
    index.Freeze();
    EXPECT_FALSE(index.Add(2, words));
    EXPECT_EQ(index.SongCount(), 1u);
    EXPECT_TRUE(index.Match(words.data(), kQueryWords).matched);
}

TEST(CompareAligned, CountsOnlyTheOverlap) {
    const std::vector<uint32_t> ref = {1, 2, 3, 4};
    const std::vector<uint32_t> query = {3, 4, 0xFF};
    const AlignedErrors e = CompareAligned(query.data(), query.size(), ref.data(), ref.size(), 2);
    EXPECT_EQ(e.overlapWords, 2u);
    EXPECT_EQ(e.bitErrors, 0u);
    EXPECT_EQ(e.Rate(), 0.0);
    EXPECT_EQ(CompareAligned(query.data(), 3, ref.data(), 4, 10).Rate(), 1.0);
    EXPECT_EQ(CompareAligned(query.data(), 3, ref.data(), 4, -1).bitErrors,
              size_t(__builtin_popcount(4u ^ 1u) + __builtin_popcount(0xFFu ^ 2u)));
}

}  // namespace
}  // namespace lumoreco::server::matching
