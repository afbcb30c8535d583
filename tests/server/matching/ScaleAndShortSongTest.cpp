// The matcher beyond one time scale and one least overlap: queries played faster or slower than
// the catalogue's recording, and catalogue songs too short for an ordinary overlap.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ServerTestSupport.h"
#include "matching/FingerprintIndex.h"
#include "matching/OffsetVotes.h"
#include "matching/OverlapRule.h"
#include "matching/TimeScale.h"

namespace lumoreco::server::matching {
namespace {

using testkit::Disturb;
using testkit::WalkFingerprint;

constexpr size_t kSongWords = 900;
constexpr size_t kQueryWords = 256;

// What a query of `song` from word `from` holds when it plays `scale` times as fast: its word i
// is the song's word nearest to from + i * scale.
std::vector<uint32_t> PlayedAt(const std::vector<uint32_t>& song, size_t from, double scale, size_t words) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < words; ++i)
        out.push_back(song[from + static_cast<size_t>(std::lround(static_cast<double>(i) * scale))]);
    return out;
}

TEST(TimeScale, RescaledQueryLinesUpAgain) {
    const auto song = WalkFingerprint(5, kSongWords);
    const auto query = PlayedAt(song, 100, 1.04, kQueryWords);
    std::vector<uint32_t> back;
    RescaleQuery(query.data(), query.size(), 1.04, 4096, back);
    EXPECT_EQ(back.size(), static_cast<size_t>(std::floor(kQueryWords * 1.04)));
    size_t same = 0;
    for (size_t k = 0; k < back.size(); ++k) same += back[k] == song[100 + k] ? 1 : 0;
    EXPECT_GT(same, back.size() * 9 / 10);
    RescaleQuery(query.data(), query.size(), 1.5, 100, back);
    EXPECT_EQ(back.size(), 100u) << "held to the longest query";
    RescaleQuery(query.data(), query.size(), 0.0, 4096, back);
    EXPECT_TRUE(back.empty());
}

TEST(FingerprintIndex, FindsQueriesPlayedFasterOrSlower) {
    FingerprintIndex index;
    for (unsigned k = 0; k < 50; ++k) ASSERT_TRUE(index.Add(101 + k, WalkFingerprint(k, kSongWords)));
    index.Freeze();
    MatcherParams oneScale;
    oneScale.timeScales.clear();
    FingerprintIndex plain(oneScale);
    for (unsigned k = 0; k < 50; ++k) ASSERT_TRUE(plain.Add(101 + k, WalkFingerprint(k, kSongWords)));
    plain.Freeze();

    const auto song = WalkFingerprint(9, kSongWords);
    for (const double scale : {0.96, 0.98, 1.02, 1.04}) {
        // A little noise besides: a fifth of the words with two bits flipped.
        const auto query = Disturb(PlayedAt(song, 200, scale, kQueryWords), 0x00010100u, 5);
        const MatchResult m = index.Match(query.data(), query.size());
        ASSERT_TRUE(m.matched) << "scale " << scale;
        EXPECT_EQ(m.songId, 110u);
        EXPECT_NEAR(m.offset, 200, 6)
            << "a 2% drift over the query may be matched at one scale, off by a few words";
        // At 2% the one scale may still find the song as a moderate match; at 4% it drifts ten
        // words out of line over the query.
        if (std::abs(scale - 1.0) > 0.03) {
            EXPECT_FALSE(plain.Match(query.data(), query.size()).matched) << "scale " << scale;
        }
    }
    // Unrelated songs do not match at any scale.
    for (unsigned k = 200; k < 210; ++k) {
        const auto unknown = WalkFingerprint(k, kQueryWords);
        EXPECT_FALSE(index.Match(unknown.data(), unknown.size()).matched) << k;
    }
}

TEST(OffsetVotes, DriftingWindowsGatherNeighbouringAlignments) {
    // In the order cast: a drift of one alignment every few query words (100..109), a repeated
    // passage voting for one alignment (500), strays; counted in windows of 16.
    const std::vector<uint32_t> votes = {900, 100, 7,   101, 500, 103, 300, 104,
                                         500, 106, 340, 107, 500, 109, 950};
    VoteCounter counter;
    std::vector<uint32_t> coarse;
    const auto windows = DriftingWindows(votes, 4, 3, 4, counter, coarse);
    ASSERT_EQ(windows.size(), 2u) << "no window of strays, and the drift is gathered once";
    EXPECT_EQ(windows[0].count, 7u) << "the drift whole";
    EXPECT_EQ(windows[0].vote, 96u);
    // Moved by 8, the same drift straddles the edge between two windows; the count moved by half a
    // width gather it whole.
    std::vector<uint32_t> moved = votes;
    for (uint32_t& v : moved) v += 8;
    const auto straddling = DriftingWindows(moved, 4, 3, 4, counter, coarse);
    ASSERT_FALSE(straddling.empty());
    EXPECT_EQ(straddling[0].count, 7u);
    EXPECT_EQ(straddling[0].vote, 104u);
    EXPECT_EQ(windows[1].count, 3u);
    EXPECT_LE(windows[1].vote, 500u);
    EXPECT_GT(windows[1].vote + 16, 500u);
    // One query word's key found in a run of similar song words: its votes come one after
    // another and count once.
    const std::vector<uint32_t> run = {200, 201, 202, 203, 7, 300};
    EXPECT_TRUE(DriftingWindows(run, 4, 2, 4, counter, coarse).empty());
    EXPECT_TRUE(DriftingWindows(votes, 4, 8, 4, counter, coarse).empty());
    EXPECT_EQ(DriftingWindows(votes, 4, 3, 1, counter, coarse).size(), 1u);
    EXPECT_TRUE(DriftingWindows(votes, 4, 3, 0, counter, coarse).empty());
}

TEST(FingerprintIndex, FindsResampledQueriesWhoseFewKeysDrift) {
    // A resampled query: every word's key changed in three bits (no vote finds it), but one word
    // in 32 in one key bit only, which the wide vote finds; played 4% fast, those few votes fall
    // on neighbouring alignments, hardly two on the same one.
    const auto song = WalkFingerprint(9, kSongWords);
    auto query = Disturb(PlayedAt(song, 200, 1.04, kQueryWords), 0x08100400u, 1);
    for (size_t i = 0; i < query.size(); i += 32) query[i] ^= 0x08000401u;
    // A song that shares the query's first 160 words leads both votes (a closer rate than the
    // drifting song at the query's own scale) and is refused as shared material.
    auto decoy = std::vector<uint32_t>(query.begin(), query.begin() + 160);
    const auto rest = WalkFingerprint(300, kSongWords - 160);
    decoy.insert(decoy.end(), rest.begin(), rest.end());
    for (const size_t windows : {size_t{16}, size_t{0}}) {
        MatcherParams params;
        params.driftCandidates = windows;
        FingerprintIndex index(params);
        for (unsigned k = 0; k < 50; ++k) ASSERT_TRUE(index.Add(101 + k, WalkFingerprint(k, kSongWords)));
        ASSERT_TRUE(index.Add(999, decoy));
        index.Freeze();
        const MatchResult m = index.Match(query.data(), query.size());
        EXPECT_EQ(m.matched, windows > 0)
            << ReasonName(m.reason) << " at " << m.bitErrorRate << " of " << m.songId;
        if (windows > 0) {
            EXPECT_EQ(m.songId, 110u);
            EXPECT_NEAR(m.offset, 200, 2);
        }
    }
}

TEST(OverlapRule, ShortSongsAreComparedWhole) {
    const OverlapParams p;  // 64 words, short songs from 16 words, 4 words of slack
    struct Case {
        size_t query, song, span, compared;
        OverlapKind kind;
    } cases[] = {
        {256, 900, 256, 250, OverlapKind::Ordinary},
        {256, 900, 70, 63, OverlapKind::TooSmall},  // a long song needs 64 compared words
        {47, 47, 47, 45, OverlapKind::ShortSong},   // an exact copy of a short song
        {48, 47, 45, 44, OverlapKind::ShortSong},   // a re-encode, a word longer and out of line
        {47, 47, 40, 40, OverlapKind::TooSmall},    // not whole: 7 words out of line
        {256, 47, 47, 47, OverlapKind::TooSmall},   // a longer query holds the song's material only
        {40, 900, 40, 40, OverlapKind::TooSmall},   // a short query of a long song
        {12, 12, 12, 12, OverlapKind::TooSmall},    // too few words to tell from chance
        {20, 20, 20, 14, OverlapKind::TooSmall},    // whole, but repeated words leave too few
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyOverlap(c.query, c.song, c.span, c.compared, p), c.kind)
            << c.query << " " << c.song << " " << c.span << " " << c.compared;
    }
}

TEST(FingerprintIndex, FindsShortSongsWholeAndOnlyWhole) {
    FingerprintIndex index;
    for (unsigned k = 0; k < 20; ++k) ASSERT_TRUE(index.Add(101 + k, WalkFingerprint(k, kSongWords)));
    const auto jingle = WalkFingerprint(77, 40);
    ASSERT_TRUE(index.Add(500, jingle));
    // A long song that opens with the jingle.
    auto opensWithIt = jingle;
    const auto rest = WalkFingerprint(78, 400);
    opensWithIt.insert(opensWithIt.end(), rest.begin(), rest.end());
    ASSERT_TRUE(index.Add(501, opensWithIt));
    index.Freeze();

    const MatchResult copy = index.Match(jingle.data(), jingle.size());
    ASSERT_TRUE(copy.matched);
    EXPECT_EQ(copy.songId, 500u) << "an exact copy is the jingle, not the song that opens with it";
    EXPECT_EQ(copy.bitErrorRate, 0.0);

    // A re-encode: a few bits of every other word, one word lost at the start.
    const auto reencoded = Disturb(std::vector<uint32_t>(jingle.begin() + 1, jingle.end()), 0x01000010u, 2);
    const MatchResult found = index.Match(reencoded.data(), reencoded.size());
    EXPECT_TRUE(found.matched);
    EXPECT_EQ(found.songId, 500u);

    // Heavier damage than a short song's few words can vouch for.
    const auto damaged = Disturb(jingle, 0x0F0F0000u, 1);
    const MatchResult refused = index.Match(damaged.data(), damaged.size());
    EXPECT_FALSE(refused.matched);

    // A query of the long song is that song, though it holds the jingle.
    const auto longQuery = std::vector<uint32_t>(opensWithIt.begin(), opensWithIt.begin() + kQueryWords);
    const MatchResult whole = index.Match(longQuery.data(), longQuery.size());
    ASSERT_TRUE(whole.matched);
    EXPECT_EQ(whole.songId, 501u);

    // A short unknown query matches nothing.
    const auto other = WalkFingerprint(79, 40);
    EXPECT_FALSE(index.Match(other.data(), other.size()).matched);
}

}  // namespace
}  // namespace lumoreco::server::matching
