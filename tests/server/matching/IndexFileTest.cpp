// The index as a file: what a snapshot must match to be used, damaged files, an index of
// several parts, and the posting budget against lines that crowd into one bucket.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "IndexFileBytes.h"
#include "ServerTestSupport.h"
#include "matching/FingerprintIndex.h"
#include "matching/IndexLayout.h"

namespace lumoreco::server::matching {
namespace {

using testkit::Disturb;
using testkit::TempFolder;
using testkit::WalkFingerprint;

constexpr size_t kSongs = 40;
constexpr size_t kSongWords = 900;

// Songs 1..kSongs, each seeded by its identifier.
void AddSongs(FingerprintIndex& index) {
    for (uint32_t id = 1; id <= kSongs; ++id) ASSERT_TRUE(index.Add(id, WalkFingerprint(id, kSongWords)));
}

// Excerpts of every fifth song, some disturbed, and unrelated queries.
std::vector<std::vector<uint32_t>> Queries() {
    std::vector<std::vector<uint32_t>> out;
    for (uint32_t id = 1; id <= kSongs; id += 5) {
        const auto song = WalkFingerprint(id, kSongWords);
        std::vector<uint32_t> q(song.begin() + 100 + id, song.begin() + 356 + id);
        out.push_back(q);
        out.push_back(Disturb(q, 0x00010007u, 2));
        out.push_back(WalkFingerprint(5000 + id, 256));
    }
    return out;
}

void ExpectSameAnswers(const FingerprintIndex& a, const FingerprintIndex& b) {
    for (const auto& q : Queries()) {
        const MatchResult x = a.Match(q.data(), q.size());
        const MatchResult y = b.Match(q.data(), q.size());
        EXPECT_EQ(x.matched, y.matched);
        EXPECT_EQ(x.songId, y.songId);
        EXPECT_EQ(x.offset, y.offset);
        EXPECT_EQ(x.bitErrorRate, y.bitErrorRate);
    }
}

// A catalogue's state as the index records it.
IndexSource Source(int64_t stamp, uint64_t identity = 0x1D, uint64_t digest = 0xD1) {
    IndexSource source;
    source.identity = identity;
    source.changeStamp = stamp;
    source.digest = digest;
    return source;
}

IndexStorage InFile(const std::string& file, int64_t stamp) {
    IndexStorage storage;
    storage.file = file;
    storage.source = Source(stamp);
    storage.threads = 3;
    return storage;
}

TEST(IndexFile, ASnapshotAnswersLikeTheIndexThatWroteIt) {
    TempFolder dir;
    const std::string file = dir.File("songs.index");
    FingerprintIndex built(MatcherParams{}, InFile(file, 5));
    AddSongs(built);
    built.Freeze();
    std::string reason;
    const auto mapped = FingerprintIndex::OpenSnapshot(file, MatcherParams{}, Source(5), &reason);
    ASSERT_NE(mapped, nullptr) << reason;
    EXPECT_EQ(mapped->SongCount(), kSongs);
    EXPECT_EQ(mapped->SongId(7), 8u);
    EXPECT_EQ(mapped->SongWords(7), WalkFingerprint(8, kSongWords));
    ExpectSameAnswers(built, *mapped);

    // Matching settings may differ from the build's; the contents may not.
    MatcherParams stricter;
    stricter.decision.CapRate(0.05);
    EXPECT_NE(FingerprintIndex::OpenSnapshot(file, stricter, Source(5), &reason), nullptr);
    MatcherParams otherKeys;
    otherKeys.minKeyBits = 20;
    struct Case {
        const char* name;
        std::string file;
        MatcherParams params;
        IndexSource source;
        uint64_t subset = 0;
    } refused[] = {{"another catalogue state", file, MatcherParams{}, Source(6)},
                   {"no stamp", file, MatcherParams{}, Source(-1)},
                   {"another catalogue with the same counter", file, MatcherParams{}, Source(5, 0x2E)},
                   {"other songs under the same counter", file, MatcherParams{}, Source(5, 0x1D, 0xD2)},
                   {"other build settings", file, otherKeys, Source(5)},
                   {"other songs (a partition)", file, MatcherParams{}, Source(5), 2},
                   {"no file", dir.File("none.index"), MatcherParams{}, Source(5)}};
    for (const auto& c : refused) {
        reason.clear();
        EXPECT_EQ(FingerprintIndex::OpenSnapshot(c.file, c.params, c.source, &reason, c.subset), nullptr)
            << c.name;
        EXPECT_FALSE(reason.empty()) << c.name;
    }
}

// Bytes of a file; the header is at the front.
std::vector<char> ReadBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}
void WriteBytes(const std::string& file, const std::vector<char>& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(IndexFile, ADamagedSnapshotIsRefusedOrHarmless) {
    TempFolder dir;
    const std::string file = dir.File("songs.index");
    {
        FingerprintIndex built(MatcherParams{}, InFile(file, 1));
        AddSongs(built);
        built.Freeze();
    }
    const std::vector<char> good = ReadBytes(file);
    IndexFileHeader header;
    std::memcpy(&header, good.data(), sizeof header);
    IndexPartHeader part;
    std::memcpy(&part, good.data() + sizeof header, sizeof part);

    const auto patched = [&](size_t at, uint32_t value) {
        std::vector<char> bytes = good;
        std::memcpy(bytes.data() + at, &value, sizeof value);
        return bytes;
    };
    // The same change with the checksums made to hold again: the checks behind them see it.
    const auto resealed = [&](size_t at, uint32_t value) {
        std::vector<char> bytes = patched(at, value);
        testkit::ResealIndexFile(bytes);
        return bytes;
    };
    const size_t partAt = sizeof header;
    struct Case {
        const char* name;
        std::vector<char> bytes;
    } refused[] = {
        {"cut short",
         std::vector<char>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
        {"empty", {}},
        {"no mark", patched(0, 0x12345678u)},
        {"newer format", patched(offsetof(IndexFileHeader, version), kIndexFormatVersion + 1)},
        {"older format (plain postings)", patched(offsetof(IndexFileHeader, version), 2)},
        {"an edited header", patched(offsetof(IndexFileHeader, songCount), kSongs - 1)},
        {"an edited song id", patched(part.songsAt + 4 * 3, 9)},
        {"an edited song start", patched(part.songsAt + 4 * (part.songCount + 3), 1)},
        {"an edited word", patched(part.wordsAt + 4 * 100, 0x12345678u)},
        {"an edited bucket start", patched(part.bucketsAt + 4 * 1000, 5)},
        {"an edited posting", patched(part.postingsAt + 4 * 10, 77)},
        {"key width", resealed(partAt + offsetof(IndexPartHeader, keyBits), 31)},
        {"posting width", resealed(partAt + offsetof(IndexPartHeader, lowBits), part.lowBits + 1)},
        {"postings' size", resealed(partAt + offsetof(IndexPartHeader, postingsBytes), 8)},
        {"words beyond the file", resealed(partAt + offsetof(IndexPartHeader, wordCount), 0x7FFFFFFFu)},
        {"songs beyond the words", resealed(partAt + offsetof(IndexPartHeader, songCount) + 4, 0x80000000u)},
        {"bucket going back", resealed(part.bucketsAt + 4 * 1000, 0xFFFFFFF0u)},
        {"song start going back", resealed(part.songsAt + 4 * (part.songCount + 3), 0xFFFFFFF0u)},
    };
    for (const auto& c : refused) {
        WriteBytes(file, c.bytes);
        std::string reason;
        EXPECT_EQ(FingerprintIndex::OpenSnapshot(file, MatcherParams{}, Source(1), &reason), nullptr)
            << c.name;
        EXPECT_FALSE(reason.empty()) << c.name;
    }

    // Postings are checked where they are read: one that points past the words gives no vote,
    // and a bucket whose packed bits were overwritten is read no further than its own.
    std::vector<char> bytes = good;
    for (uint64_t k = 0; 4 * k + 4 <= part.postingsBytes; k += 7) {
        const uint32_t beyond = 0xFFFFFFFFu;
        std::memcpy(bytes.data() + part.postingsAt + 4 * k, &beyond, sizeof beyond);
    }
    testkit::ResealIndexFile(bytes);
    WriteBytes(file, bytes);
    const auto index = FingerprintIndex::OpenSnapshot(file, MatcherParams{}, Source(1), nullptr);
    ASSERT_NE(index, nullptr);
    for (const auto& q : Queries()) index->Match(q.data(), q.size());
}

// Opened with the large sections left for later, a snapshot answers nothing until they are
// checked: one whose words, buckets or postings were changed is refused then, never used.
TEST(IndexFile, ADeferredCheckComesBeforeAnyAnswer) {
    TempFolder dir;
    const std::string file = dir.File("songs.index");
    {
        FingerprintIndex built(MatcherParams{}, InFile(file, 1));
        AddSongs(built);
        built.Freeze();
    }
    const std::vector<char> good = ReadBytes(file);
    IndexPartHeader part;
    std::memcpy(&part, good.data() + sizeof(IndexFileHeader), sizeof part);
    const auto query = Queries()[0];
    const auto deferred = [&] {
        std::string reason;
        auto index = FingerprintIndex::OpenSnapshot(file, MatcherParams{}, Source(1), &reason, 0,
                                                    FingerprintIndex::SnapshotCheck::Deferred);
        EXPECT_NE(index, nullptr) << reason;
        return index;
    };

    const auto intact = deferred();
    ASSERT_NE(intact, nullptr);
    EXPECT_FALSE(intact->Match(query.data(), query.size()).matched) << "nothing before the check";
    intact->Verify(2);
    EXPECT_TRUE(intact->Match(query.data(), query.size()).matched);

    for (const uint64_t at : {part.wordsAt + 4 * 500, part.bucketsAt + 4 * 77, part.postingsAt + 4 * 3}) {
        std::vector<char> bytes = good;
        bytes[at] ^= 0x10;
        WriteBytes(file, bytes);
        const auto damaged = deferred();
        ASSERT_NE(damaged, nullptr);
        EXPECT_THROW(damaged->Verify(2), IndexFileError) << "byte " << at;
        EXPECT_FALSE(damaged->Match(query.data(), query.size()).matched);
    }

    // The words left for later: lookups run at once, and one that reads the changed song finds
    // the index damaged, as the check of every word does.
    std::vector<char> bytes = good;
    const std::vector<uint32_t> first = Queries()[0];  // of song 1, the first song
    bytes[part.wordsAt + 4 * 200] ^= 0x10;
    WriteBytes(file, bytes);
    const auto wordsLater = deferred();
    ASSERT_NE(wordsLater, nullptr);
    wordsLater->Verify(2, nullptr, true);
    EXPECT_FALSE(wordsLater->Damaged());
    wordsLater->Match(first.data(), first.size());
    EXPECT_TRUE(wordsLater->Damaged());
    EXPECT_THROW(wordsLater->VerifyWords(2), IndexFileError);
}

// A catalogue too large for one part is split; each part votes alone and the best candidates
// of all parts are scored, so the answers are those of one part holding everything.
TEST(IndexFile, PartsAnswerLikeOneIndex) {
    TempFolder dir;
    FingerprintIndex whole;
    AddSongs(whole);
    whole.Freeze();
    IndexStorage small = InFile(dir.File("parts.index"), 1);
    small.maxPartWords = 5 * kSongWords;
    FingerprintIndex parted(MatcherParams{}, small);
    AddSongs(parted);
    parted.Freeze();
    EXPECT_EQ(parted.PartCount(), kSongs / 5);
    EXPECT_EQ(parted.SongCount(), kSongs);
    EXPECT_EQ(parted.PostingCount(), whole.PostingCount());
    EXPECT_EQ(parted.SongWords(kSongs - 1), WalkFingerprint(kSongs, kSongWords));
    ExpectSameAnswers(whole, parted);
}

// Words that all share the top key bits but differ below them pass every information rule
// and, unbudgeted, make each of a line's words walk the same full bucket.
std::vector<uint32_t> CrowdedWords(uint32_t seed, size_t n) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(0xABCDE000u | (rng() & 0x3FFu));
    return out;
}

TEST(IndexFile, TheBudgetBoundsCrowdedLinesAndSparesOrdinaryOnes) {
    MatcherParams unbudgeted;
    unbudgeted.postingBudget = 1e12;
    const auto build = [](const MatcherParams& params) {
        FingerprintIndex index(params);
        AddSongs(index);
        // Two songs whose every word lies in one bucket of 22-bit keys.
        index.Add(901, CrowdedWords(1, 2000));
        index.Add(902, CrowdedWords(2, 2000));
        index.Freeze();
        return index;
    };
    const FingerprintIndex budgeted = build(MatcherParams{});
    const FingerprintIndex free = build(unbudgeted);

    // Ordinary queries walk exactly what they walk without a budget.
    for (const auto& q : Queries()) {
        const MatchResult a = budgeted.Match(q.data(), q.size());
        const MatchResult b = free.Match(q.data(), q.size());
        EXPECT_EQ(a.postingsWalked, b.postingsWalked);
        EXPECT_EQ(a.songId, b.songId);
    }
    const auto ordinary = Queries()[2];  // unknown: it takes both votes
    const size_t ordinaryWalk = budgeted.Match(ordinary.data(), ordinary.size()).postingsWalked;

    const auto crowded = CrowdedWords(3, 256);
    const MatchResult unbounded = free.Match(crowded.data(), crowded.size());
    const MatchResult bounded = budgeted.Match(crowded.data(), crowded.size());
    EXPECT_GT(unbounded.postingsWalked, 100 * ordinaryWalk);
    // The budget is four times what the probes hold on average, at least one posting a probe:
    // 256 words with 23 probes each over both votes.
    EXPECT_LE(bounded.postingsWalked, 4u * 256 * (1 + 23));
    EXPECT_GT(bounded.postingsWalked, 0u);
}

}  // namespace
}  // namespace lumoreco::server::matching
