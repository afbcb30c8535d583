// Three partitions answer generated music as one index over the whole catalogue, to the bit:
// copies, speed and tempo changes found only by the search over time scales, and songs outside
// the catalogue, every round of the front's lookup through the partition wire.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lumoreco_fp/Fingerprint.h"
#include "matching/FingerprintIndex.h"
#include "service/PartitionedSearch.h"
#include "testkit/Audio.h"
#include "testkit/AudioFiles.h"

namespace lumoreco::server {
namespace {

using matching::FingerprintIndex;
using matching::MatchResult;

// Builds one catalogue twice from the same fingerprints, once in a single index and once dealt
// over three, then puts one list of queries to both and demands equal decisions. Catalogue songs
// are fingerprinted straight from the generated audio, queries through RecordOf. Queries, records
// and front answers keep one order, so position n is the same query in all three.
constexpr int kSongSeconds = 30;
constexpr unsigned kSongs = 9;
constexpr size_t kPartitions = 3;

// Stricter than ==: 0.0 and -0.0 differ here, while a NaN equals a NaN of the same bits.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::vector<uint32_t> RecordOf(const std::string& path) {
    uint32_t words[common::kFingerprintWords] = {};
    fp::ComputeRecordFingerprint(path, words);
    return std::vector<uint32_t>(std::begin(words), std::end(words));
}

TEST(PartitionedAudio, ThreePartitionsAnswerGeneratedMusicAsOneIndex) {
    if (!testkit::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed to make the audio";
    fp::SetDecoderLogging(false);
    testkit::AudioFiles audio;
    FingerprintIndex whole;
    std::vector<std::unique_ptr<FingerprintIndex>> parts;
    for (size_t p = 0; p < kPartitions; ++p) parts.push_back(std::make_unique<FingerprintIndex>());
    // Whole and one part get the same words, so no difference in the answers can come from the
    // fingerprints. Part 0 holds songs 1, 4, 7, part 1 holds 2, 5, 8 and part 2 holds 3, 6, 9.
    for (unsigned k = 0; k < kSongs; ++k) {
        fp::Fingerprint song;
        ASSERT_TRUE(fp::ComputeFingerprint(audio.Music(k + 1, kSongSeconds), fp::kCatalogueSeconds, song));
        ASSERT_TRUE(whole.Add(k + 1, song.words));
        ASSERT_TRUE(parts[k % kPartitions]->Add(k + 1, song.words));
    }
    whole.Freeze();
    std::vector<const FingerprintIndex*> indexes;
    for (auto& p : parts) {
        p->Freeze();
        // Borrowed pointers: parts owns the indexes and has to outlive the search below.
        indexes.push_back(p.get());
    }

    struct Query {
        std::string what;
        std::vector<uint32_t> record;
    };
    std::vector<Query> queries;
    const std::string folder = audio.Folder().Path();
    const auto changed = [&](unsigned seed, const std::string& name, const std::string& filter) {
        const std::string path = folder + "/" + name + ".wav";
        EXPECT_TRUE(testkit::Encode(audio.Music(seed, kSongSeconds), path, {"-af", filter}).exitCode == 0)
            << name;
        queries.push_back({name, RecordOf(path)});
    };
    for (unsigned k = 0; k < kSongs; ++k)
        queries.push_back(
            {"mp3 of " + std::to_string(k + 1), RecordOf(audio.Encoded(k + 1, kSongSeconds, "mp3"))});
    // Each song is changed once: k = 0 speeds up song 1, slows down song 2 and stretches song 3.
    // The names carry k + 1 throughout, so slow-down-4-1 is made from song 2.
    for (unsigned k = 0; k < kSongs; k += 3) {
        const std::string song = std::to_string(k + 1);
        // asetrate shifts pitch and speed together, turning 30 seconds into about 28.8, and
        // aresample restores the rate; atempo changes the tempo and keeps the pitch.
        changed(k + 1, "speed-up-4-" + song, "asetrate=44100*1.04,aresample=44100");
        changed(k + 2, "slow-down-4-" + song, "asetrate=44100*0.96,aresample=44100");
        changed(k + 3, "tempo-down-4-" + song, "atempo=0.96");
    }
    for (unsigned k = 0; k < 3; ++k)
        queries.push_back({"unknown " + std::to_string(k), RecordOf(audio.Music(100 + k, kSongSeconds))});

    std::vector<std::vector<uint32_t>> records;
    for (const Query& q : queries) records.push_back(q.record);
    size_t rounds = 0;
    std::vector<PartitionMatch> front;
    std::string failure;
    ASSERT_TRUE(SearchPartitions(records, matching::MatcherParams(), AskIndexesInProcess(indexes, &rounds),
                                 front, failure))
        << failure;
    ASSERT_EQ(front.size(), queries.size());
    size_t matched = 0;
    for (size_t n = 0; n < queries.size(); ++n) {
        SCOPED_TRACE(queries[n].what);
        const MatchResult one = whole.Match(records[n].data(), records[n].size());
        EXPECT_EQ(front[n].matched, one.matched);
        EXPECT_EQ(front[n].reason, matching::ReasonName(one.reason));
        if (!one.matched) continue;  // answered unknown: no song, no score
        ++matched;
        EXPECT_EQ(front[n].songId, one.songId);
        EXPECT_TRUE(SameBits(front[n].bitErrorRate, one.bitErrorRate));
        EXPECT_TRUE(SameBits(front[n].score, one.score)) << front[n].score << " " << one.score;
    }
    // Nine mp3 copies give at most nine matches, so a tenth has to come from another query.
    EXPECT_GT(matched, static_cast<size_t>(kSongs)) << "the copies, and changed songs at another time scale";
    // Counted for the whole batch, not per query: 21 queries share the three rounds.
    EXPECT_EQ(rounds, 3u) << "the changed and unknown songs reach the search over time scales";
}

}  // namespace
}  // namespace lumoreco::server
