#include "ScaleBench.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "BenchTable.h"
#include "SyntheticFingerprints.h"
#include "matching/FingerprintIndex.h"

namespace lumoreco::bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using server::matching::FingerprintIndex;

struct SizeResult {
    size_t songs = 0;
    unsigned keyBits = 0;
    size_t postings = 0;
    double buildSeconds = 0;   // generating the songs and building the index
    double finishSeconds = 0;  // of that, completing the index once every song is in
    bool reused = false;       // an index file of an earlier run, not built
    double openSeconds = 0;    // mapping the finished file again, as a restarted server does
    double verifySeconds = 0;  // checking what lookups read at random before the first answer
    double wordsSeconds = 0;   // then checking every song's words, which lookups need not wait for
    double lookupsPerSecond = 0;
    double knownP50Us = 0, knownP99Us = 0;      // queries of catalogue songs
    double unknownP50Us = 0, unknownP99Us = 0;  // queries of songs the catalogue does not hold
    double crowdedP50Us = 0, crowdedP99Us = 0;  // lines whose words all fall into one full bucket
    // The processor time of the lookup thread alone: on a shared machine the wall-clock p99
    // also holds the time other programs had the processor.
    double knownCpuP99Us = 0, unknownCpuP99Us = 0;
    double residentBytesPerSong = 0;
    double indexFileBytesPerSong = 0;
    double recognised = 0;    // of the known queries
    double falseMatches = 0;  // of all queries
};

// Words under one key of up to 25 bits, different below it (they pass every information rule).
constexpr uint32_t kCrowdedPrefix = 0x5A5A5A80u;
constexpr size_t kCrowdedSongs = 10;
constexpr size_t kCrowdedSongWords = 400;
std::vector<uint32_t> CrowdedWords(std::mt19937_64& rng, size_t n) {
    std::vector<uint32_t> out(n);
    for (uint32_t& w : out) w = kCrowdedPrefix | static_cast<uint32_t>(rng() & 0x7F);
    return out;
}

double ThreadCpuUs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The process's resident memory: anonymous, file-backed and shared pages alike.
double ResidentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return 1024.0 * std::stod(line.substr(6));
    }
    return 0;
}

SizeResult MeasureSize(size_t songs, const std::string& indexFile, const ScaleOptions& o) {
    SizeResult r;
    r.songs = songs;
    std::mt19937_64 rng(o.seed);

    // The songs go straight into the index, which writes their words to its file: the
    // benchmark holds no copy of the catalogue, and reads the songs it queries back from the
    // index like the server would.
    const auto t0 = Clock::now();
    std::string reason;
    server::matching::IndexSource source;
    source.changeStamp = static_cast<int64_t>(songs + kCrowdedSongs);
    const bool reuse = o.keepIndex && FingerprintIndex::OpenSnapshot(indexFile, o.params, source, &reason);
    if (!reuse) {
        server::matching::IndexStorage storage;
        storage.file = indexFile;
        storage.source = source;
        storage.threads = o.buildThreads;
        FingerprintIndex build(o.params, storage);
        for (size_t k = 0; k < songs; ++k) {
            build.Add(static_cast<uint32_t>(k + 1), RandomWalkFingerprint(rng, o.songWords));
        }
        // A few songs whose words all share their top bits: one full bucket, as silence-like
        // material makes in real catalogues, for the crowded lines below.
        std::mt19937_64 crowd(o.seed + 2);
        for (size_t k = 0; k < kCrowdedSongs; ++k) {
            build.Add(static_cast<uint32_t>(songs + k + 1), CrowdedWords(crowd, kCrowdedSongWords));
        }
        const auto f0 = Clock::now();
        build.Freeze();
        r.finishSeconds = std::chrono::duration<double>(Clock::now() - f0).count();
    }
    r.buildSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.reused = reuse;
    r.indexFileBytesPerSong = static_cast<double>(fs::file_size(indexFile)) / static_cast<double>(songs);

    const double residentBefore = ResidentBytes();
    const auto t1 = Clock::now();
    // As serve starts: the header and the songs' table checked at once, the rest beside.
    const auto index = FingerprintIndex::OpenSnapshot(indexFile, o.params, source, &reason, 0,
                                                      FingerprintIndex::SnapshotCheck::Deferred);
    r.openSeconds = std::chrono::duration<double>(Clock::now() - t1).count();
    if (!index) throw std::runtime_error(reason);
    const auto t2 = Clock::now();
    index->Verify(o.buildThreads, nullptr, true);
    r.verifySeconds = std::chrono::duration<double>(Clock::now() - t2).count();
    const auto t3 = Clock::now();
    index->VerifyWords(o.buildThreads);
    r.wordsSeconds = std::chrono::duration<double>(Clock::now() - t3).count();
    r.keyBits = index->KeyBits();
    r.postings = index->PostingCount();

    // Queries of their own random numbers, the same whether the index was built or reused.
    rng.seed(o.seed + 1);
    // Known queries start near the song's beginning, as the library's fingerprint covers the
    // file's first 36 s.
    struct Query {
        std::vector<uint32_t> words;
        uint32_t song;  // 0: not in the catalogue
    };
    std::vector<Query> queries;
    std::uniform_int_distribution<size_t> pick(0, songs - 1);
    std::uniform_int_distribution<size_t> shift(0, 8);
    for (size_t q = 0; q < o.queries; ++q) {
        if (q % 2 == 0) {
            const size_t s = pick(rng);
            const std::vector<uint32_t> song = index->SongWords(s);
            queries.push_back({DegradedExcerpt(rng, song, shift(rng), o.queryWords, o.queryBitErrorRate),
                               index->SongId(s)});
        } else {
            queries.push_back({RandomWalkFingerprint(rng, o.queryWords), 0});
        }
    }

    std::vector<double> knownLatencies, unknownLatencies, knownCpu, unknownCpu;
    size_t known = 0, recognised = 0, falseMatches = 0;
    const auto start = Clock::now();
    for (const Query& q : queries) {
        const auto a = Clock::now();
        const double cpu0 = ThreadCpuUs();
        const auto m = index->Match(q.words.data(), q.words.size());
        const double cpu = ThreadCpuUs() - cpu0;
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - a).count();
        (q.song != 0 ? knownLatencies : unknownLatencies).push_back(us);
        (q.song != 0 ? knownCpu : unknownCpu).push_back(cpu);
        if (q.song != 0) {
            ++known;
            if (m.matched && m.songId == q.song) ++recognised;
        }
        if (m.matched && m.songId != q.song) ++falseMatches;
    }
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    // A hostile line: every word in the full bucket, each walking its thousands of postings.
    std::vector<double> crowdedLatencies;
    std::mt19937_64 crowd(o.seed + 3);
    for (size_t q = 0; q < std::max<size_t>(20, o.queries / 20); ++q) {
        const auto words = CrowdedWords(crowd, o.queryWords);
        const auto a = Clock::now();
        index->Match(words.data(), words.size());
        crowdedLatencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
    }
    r.crowdedP50Us = Percentile(crowdedLatencies, 0.50);
    r.crowdedP99Us = Percentile(crowdedLatencies, 0.99);
    // Lookups read the postings at random: after a few thousand of them nearly every page of
    // the postings is resident. The words are read from the file, not mapped.
    r.residentBytesPerSong = (ResidentBytes() - residentBefore) / static_cast<double>(songs);
    r.lookupsPerSecond = static_cast<double>(queries.size()) / total;
    r.knownP50Us = Percentile(knownLatencies, 0.50);
    r.knownP99Us = Percentile(knownLatencies, 0.99);
    r.unknownP50Us = Percentile(unknownLatencies, 0.50);
    r.unknownP99Us = Percentile(unknownLatencies, 0.99);
    r.knownCpuP99Us = Percentile(knownCpu, 0.99);
    r.unknownCpuP99Us = Percentile(unknownCpu, 0.99);
    r.recognised = known != 0 ? static_cast<double>(recognised) / static_cast<double>(known) : 0;
    r.falseMatches = static_cast<double>(falseMatches) / static_cast<double>(queries.size());
    return r;
}

}  // namespace

void RunScaleBench(const ScaleOptions& o, std::ostream& out) {
    const bool ownWork = o.workDir.empty();
    const fs::path work = ownWork
                              ? fs::temp_directory_path() / ("lumoreco-scale-" + std::to_string(::getpid()))
                              : fs::path(o.workDir);
    fs::create_directories(work);
    out << "## Matcher scale (synthetic fingerprints: " << o.songWords << " words a song, queries of "
        << o.queryWords << " words, known ones with bit error rate " << Fixed(o.queryBitErrorRate, 2)
        << ", latencies on one thread; index built on " << o.buildThreads << " threads into a file)\n\n";
    std::vector<SizeResult> results;
    for (size_t songs : o.sizes) {
        const std::string file = (work / ("scale-" + std::to_string(songs) + ".index")).string();
        results.push_back(MeasureSize(songs, file, o));
        if (!o.keepIndex) fs::remove(file);
    }
    if (ownWork) fs::remove_all(work);

    BenchTable table({"songs",          "key bits",         "postings",           "build s",
                      "finish s",       "open s",           "verify s",           "words check s",
                      "lookups/s",      "known p50 us",     "known p99 us",       "unknown p50 us",
                      "unknown p99 us", "known p99 cpu us", "unknown p99 cpu us", "crowded p50 us",
                      "crowded p99 us", "resident B/song",  "file B/song",        "recognised",
                      "false matches"});
    for (const auto& r : results) {
        table.Row({std::to_string(r.songs),
                   std::to_string(r.keyBits),
                   std::to_string(r.postings),
                   r.reused ? "reused" : Fixed(r.buildSeconds, 2),
                   r.reused ? "-" : Fixed(r.finishSeconds, 2),
                   Fixed(r.openSeconds, 3),
                   Fixed(r.verifySeconds, 2),
                   Fixed(r.wordsSeconds, 2),
                   Fixed(r.lookupsPerSecond, 0),
                   Fixed(r.knownP50Us, 1),
                   Fixed(r.knownP99Us, 1),
                   Fixed(r.unknownP50Us, 1),
                   Fixed(r.unknownP99Us, 1),
                   Fixed(r.knownCpuP99Us, 1),
                   Fixed(r.unknownCpuP99Us, 1),
                   Fixed(r.crowdedP50Us, 1),
                   Fixed(r.crowdedP99Us, 1),
                   Fixed(r.residentBytesPerSong, 0),
                   Fixed(r.indexFileBytesPerSong, 0),
                   Fixed(100 * r.recognised, 1) + "%",
                   Fixed(100 * r.falseMatches, 2) + "%"});
    }
    table.Print(out);

    out << "\n## Cost growth (each size against the one before)\n\n";
    BenchTable growth(
        {"from", "to", "songs x", "known p99 x", "unknown p50 x", "unknown p99 x", "lookups/s x"});
    for (size_t k = 1; k < results.size(); ++k) {
        const auto& a = results[k - 1];
        const auto& b = results[k];
        growth.Row({std::to_string(a.songs), std::to_string(b.songs),
                    Fixed(static_cast<double>(b.songs) / static_cast<double>(a.songs), 1),
                    Fixed(b.knownP99Us / a.knownP99Us, 2), Fixed(b.unknownP50Us / a.unknownP50Us, 2),
                    Fixed(b.unknownP99Us / a.unknownP99Us, 2),
                    Fixed(b.lookupsPerSecond / a.lookupsPerSecond, 2)});
    }
    growth.Print(out);

    out << "\n## Crowded lines against ordinary unknown ones (each of the "
        << kCrowdedSongs * kCrowdedSongWords
        << " postings of one bucket walked by every word without a budget)\n\n";
    BenchTable crowded({"songs", "crowded p50 / unknown p50", "crowded p99 / unknown p99"});
    for (const auto& r : results) {
        crowded.Row({std::to_string(r.songs), Fixed(r.crowdedP50Us / r.unknownP50Us, 2),
                     Fixed(r.crowdedP99Us / r.unknownP99Us, 2)});
    }
    crowded.Print(out);
}

}  // namespace lumoreco::bench
