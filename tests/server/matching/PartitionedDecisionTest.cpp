// A catalogue split over three partitions' indexes answers every query as one index over the
// whole catalogue, bit for bit: the partitions' candidate sets of each stage travel through the
// partition wire and the front decides over them. Among the queries, one whose song has a near twin in
// another partition: each partition alone would accept its own song, one index refuses both as not distinct.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "matching/FingerprintIndex.h"
#include "service/PartitionedSearch.h"
#include "wire/PartitionWire.h"

namespace lumoreco::server {
namespace {

using matching::FingerprintIndex;
using matching::MatchResult;
using testkit::Disturb;
using testkit::WalkFingerprint;

constexpr size_t kSongWords = 900;
constexpr size_t kQueryWords = 256;
constexpr unsigned kSongs = 45;
constexpr size_t kPartitions = 3;
constexpr uint32_t kTwin = 500;    // the song with a near twin
constexpr uint32_t kTwinOf = 501;  // its twin, in another partition

std::vector<uint32_t> Excerpt(const std::vector<uint32_t>& song, size_t from, size_t words) {
    return std::vector<uint32_t>(song.begin() + static_cast<std::ptrdiff_t>(from),
                                 song.begin() + static_cast<std::ptrdiff_t>(from + words));
}

// The query of `song` from word `from` played `scale` times as fast.
std::vector<uint32_t> PlayedAt(const std::vector<uint32_t>& song, size_t from, double scale) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < kQueryWords; ++i)
        out.push_back(song[from + static_cast<size_t>(std::lround(static_cast<double>(i) * scale))]);
    return out;
}

// `bits` of the low ten bits of every word flipped, the rest kept: a rate of about bits / 32
// that leaves the index's keys intact.
std::vector<uint32_t> LowBitNoise(std::vector<uint32_t> words, int bits, unsigned seed) {
    std::mt19937 rng(seed);
    for (uint32_t& w : words) {
        uint32_t mask = 0;
        while (__builtin_popcount(mask) < bits) mask |= 1u << (rng() % 10);
        w ^= mask;
    }
    return words;
}

std::vector<uint32_t> TwinSong() { return WalkFingerprint(kTwin, kSongWords); }

struct Catalogue {
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> songs;  // identifier, words
    FingerprintIndex whole;
    std::vector<std::unique_ptr<FingerprintIndex>> parts;

    Catalogue() {
        for (unsigned k = 0; k < kSongs; ++k) songs.emplace_back(101 + k, WalkFingerprint(k, kSongWords));
        songs.emplace_back(kTwin, TwinSong());
        // One low bit of every word apart from the first: a query of one compares with the
        // other about 0.03 higher.
        songs.emplace_back(kTwinOf, Disturb(TwinSong(), 0x00000200u, 1));
        for (size_t p = 0; p < kPartitions; ++p) parts.push_back(std::make_unique<FingerprintIndex>());
        for (size_t k = 0; k < songs.size(); ++k) {
            EXPECT_TRUE(whole.Add(songs[k].first, songs[k].second));
            // The twins land in different partitions.
            EXPECT_TRUE(parts[k % kPartitions]->Add(songs[k].first, songs[k].second));
        }
        whole.Freeze();
        for (auto& p : parts) p->Freeze();
    }

    // What a front makes of the partitions' answers to the queries, every round through the
    // wire; rounds counts the rounds of requests.
    std::vector<PartitionMatch> Front(const std::vector<std::vector<uint32_t>>& queries,
                                      size_t& rounds) const {
        rounds = 0;
        // Listed in another order than the partitions' numbers: the front orders them itself.
        std::vector<const FingerprintIndex*> indexes;
        for (const auto& p : parts) indexes.push_back(p.get());
        AskPartitions inOrder = AskIndexesInProcess(indexes, &rounds);
        const AskPartitions ask = [&](const std::vector<PartitionQuery>& asked,
                                      std::vector<PartitionAnswer>& answers, std::string& failure) {
            if (!inOrder(asked, answers, failure)) return false;
            std::reverse(answers.begin(), answers.end());
            return true;
        };
        std::vector<PartitionMatch> decided;
        std::string failure;
        EXPECT_TRUE(SearchPartitions(queries, matching::MatcherParams(), ask, decided, failure)) << failure;
        return decided;
    }
};

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(PartitionedDecision, ThreePartitionsAnswerAsOneIndex) {
    const Catalogue catalogue;
    struct Query {
        std::string what;
        std::vector<uint32_t> words;
        bool scaled = false;
    };
    std::vector<Query> queries;
    for (unsigned k = 0; k < kSongs; k += 4) {
        const auto song = WalkFingerprint(k, kSongWords);
        queries.push_back(
            {"copy of " + std::to_string(k), Disturb(Excerpt(song, 150, kQueryWords), 0x00100010u, 3)});
        queries.push_back(
            {"re-encoded " + std::to_string(k), LowBitNoise(Excerpt(song, 300, kQueryWords), 7, k)});
        for (const double scale : {0.96, 1.02, 1.04})
            queries.push_back({"played at " + std::to_string(scale) + " " + std::to_string(k),
                               Disturb(PlayedAt(song, 200, scale), 0x00010100u, 5),
                               std::abs(scale - 1.0) > 0.03});
        queries.push_back({"unknown " + std::to_string(k), WalkFingerprint(2000 + k, kQueryWords)});
        queries.push_back({"unknown, noisy " + std::to_string(k),
                           LowBitNoise(WalkFingerprint(3000 + k, kQueryWords), 6, k)});
    }
    const size_t twinQuery = queries.size();
    queries.push_back(
        {"the song with a twin, noisy", LowBitNoise(Excerpt(TwinSong(), 250, kQueryWords), 7, 77)});
    queries.push_back({"the song with a twin, clean", Excerpt(TwinSong(), 250, kQueryWords)});
    queries.push_back({"no words", std::vector<uint32_t>(kQueryWords, 0)});

    std::vector<std::vector<uint32_t>> words;
    for (const auto& q : queries) words.push_back(q.words);
    size_t rounds = 0;
    const std::vector<PartitionMatch> front = catalogue.Front(words, rounds);
    ASSERT_EQ(front.size(), queries.size());
    EXPECT_EQ(rounds, 3u) << "the first vote, the wide vote, the search over time scales";
    size_t matched = 0;
    size_t matchedAtScale = 0;
    for (size_t n = 0; n < queries.size(); ++n) {
        const MatchResult one = catalogue.whole.Match(words[n].data(), words[n].size());
        const PartitionMatch& f = front[n];
        SCOPED_TRACE(queries[n].what);
        EXPECT_EQ(f.matched, one.matched);
        EXPECT_EQ(f.reason, matching::ReasonName(one.reason));
        // A query nothing matches is answered as unknown, without song or score; its best
        // candidate may differ: one index counts the votes of an alignment that straddles two
        // songs it holds side by side together, where those songs may lie in two partitions.
        if (one.matched) {
            EXPECT_EQ(f.songId, one.songId);
            EXPECT_TRUE(SameBits(f.bitErrorRate, one.bitErrorRate))
                << f.bitErrorRate << " " << one.bitErrorRate;
            EXPECT_TRUE(SameBits(f.score, one.score)) << f.score << " " << one.score;
        }
        matched += one.matched;
        matchedAtScale += one.matched && queries[n].scaled;
    }
    EXPECT_GT(matched, queries.size() / 2) << "the known queries are found";
    EXPECT_GT(matchedAtScale, 0u) << "some matches come from the search over time scales";

    // The twin: one index refuses it as not distinct, and so does the front, while the
    // partition holding it, alone, would have accepted it.
    const MatchResult one = catalogue.whole.Match(words[twinQuery].data(), words[twinQuery].size());
    EXPECT_FALSE(one.matched);
    EXPECT_EQ(one.reason, matching::MatchReason::NotDistinct);
    EXPECT_EQ(front[twinQuery].reason, "not-distinct");
    bool someAloneAccepts = false;
    for (const auto& part : catalogue.parts) {
        const MatchResult alone = part->Match(words[twinQuery].data(), words[twinQuery].size());
        someAloneAccepts |= alone.matched && alone.songId == kTwin;
    }
    EXPECT_TRUE(someAloneAccepts) << "the fixture holds the twins apart";
    // The clean copy is clear whatever its twin gives.
    EXPECT_TRUE(front[twinQuery + 1].matched);
    EXPECT_EQ(front[twinQuery + 1].songId, kTwin);
}

}  // namespace
}  // namespace lumoreco::server
