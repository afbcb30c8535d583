#include "ScaleBench.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "BenchTable.h"
#include "SyntheticFingerprints.h"
#include "matching/FingerprintIndex.h"

namespace lumoreco::bench {

namespace {

using Clock = std::chrono::steady_clock;

struct SizeResult {
    size_t songs = 0;
    double buildSeconds = 0;
    size_t postings = 0;
    double lookupsPerSecond = 0;
    double parallelLookupsPerSecond = 0;  // every processor matching its share of the queries
    double p50Us = 0;
    double p99Us = 0;
    double knownP50Us = 0;    // queries of catalogue songs
    double unknownP50Us = 0;  // queries of songs the catalogue does not hold
    double recognised = 0;    // of the known queries
    double falseMatches = 0;  // of the unknown queries
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[k];
}

SizeResult MeasureSize(size_t songs, const ScaleOptions& o) {
    SizeResult r;
    r.songs = songs;
    std::mt19937_64 rng(o.seed);
    std::vector<std::vector<uint32_t>> catalogue;
    catalogue.reserve(songs);
    for (size_t k = 0; k < songs; ++k) catalogue.push_back(RandomWalkFingerprint(rng, o.songWords));

    const auto t0 = Clock::now();
    server::matching::FingerprintIndex index(o.params);
    for (size_t k = 0; k < songs; ++k) index.Add(static_cast<uint32_t>(k + 1), catalogue[k]);
    index.Freeze();
    r.buildSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.postings = index.PostingCount();

    // Queries are made before timing starts; known ones start near the song's beginning, as
    // the library's fingerprint covers the file's first 36 s.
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
            queries.push_back(
                {DegradedExcerpt(rng, catalogue[s], shift(rng), o.queryWords, o.queryBitErrorRate),
                 static_cast<uint32_t>(s + 1)});
        } else {
            queries.push_back({RandomWalkFingerprint(rng, o.queryWords), 0});
        }
    }

    std::vector<double> latencies, knownLatencies, unknownLatencies;
    latencies.reserve(queries.size());
    size_t known = 0, recognised = 0, unknown = 0, falseMatches = 0;
    const auto start = Clock::now();
    for (const Query& q : queries) {
        const auto a = Clock::now();
        const auto m = index.Match(q.words.data(), q.words.size());
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - a).count();
        latencies.push_back(us);
        (q.song != 0 ? knownLatencies : unknownLatencies).push_back(us);
        if (q.song != 0) {
            ++known;
            if (m.matched && m.songId == q.song) ++recognised;
            if (m.matched && m.songId != q.song) ++falseMatches;
        } else {
            ++unknown;
            if (m.matched) ++falseMatches;
        }
    }
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    r.lookupsPerSecond = static_cast<double>(queries.size()) / total;
    r.p50Us = Percentile(latencies, 0.50);
    r.p99Us = Percentile(latencies, 0.99);
    r.knownP50Us = Percentile(knownLatencies, 0.50);
    r.unknownP50Us = Percentile(unknownLatencies, 0.50);
    // The server matches on every worker at once against one shared index.
    const size_t threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<size_t> next{0};
    const auto parallelStart = Clock::now();
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (size_t k = next++; k < queries.size(); k = next++) {
                index.Match(queries[k].words.data(), queries[k].words.size());
            }
        });
    }
    for (auto& th : pool) th.join();
    r.parallelLookupsPerSecond = static_cast<double>(queries.size()) /
                                 std::chrono::duration<double>(Clock::now() - parallelStart).count();
    r.recognised = known != 0 ? static_cast<double>(recognised) / static_cast<double>(known) : 0;
    r.falseMatches = static_cast<double>(falseMatches) / static_cast<double>(queries.size());
    return r;
}

}  // namespace

void RunScaleBench(const ScaleOptions& o, std::ostream& out) {
    out << "## Matcher scale (synthetic fingerprints: " << o.songWords << " words a song, queries of "
        << o.queryWords << " words, known ones with bit error rate " << Fixed(o.queryBitErrorRate, 2)
        << ", latencies on one thread; key bits " << o.params.keyBits << ", second vote on "
        << o.params.coarseKeyBits << " bits)\n\n";
    std::vector<SizeResult> results;
    for (size_t songs : o.sizes) results.push_back(MeasureSize(songs, o));

    BenchTable table({"songs", "postings", "build s", "lookups/s", "lookups/s all cores", "p50 us", "p99 us",
                      "p50 known us", "p50 unknown us", "recognised", "false matches"});
    for (const auto& r : results) {
        table.Row({std::to_string(r.songs), std::to_string(r.postings), Fixed(r.buildSeconds, 2),
                   Fixed(r.lookupsPerSecond, 0), Fixed(r.parallelLookupsPerSecond, 0), Fixed(r.p50Us, 1),
                   Fixed(r.p99Us, 1), Fixed(r.knownP50Us, 1), Fixed(r.unknownP50Us, 1),
                   Fixed(100 * r.recognised, 1) + "%", Fixed(100 * r.falseMatches, 2) + "%"});
    }
    table.Print(out);

    out << "\n## Cost growth (each size against the one before)\n\n";
    BenchTable growth({"from", "to", "songs x", "p50 x", "p99 x", "lookups/s x"});
    for (size_t k = 1; k < results.size(); ++k) {
        const auto& a = results[k - 1];
        const auto& b = results[k];
        growth.Row({std::to_string(a.songs), std::to_string(b.songs),
                    Fixed(static_cast<double>(b.songs) / static_cast<double>(a.songs), 1),
                    Fixed(b.p50Us / a.p50Us, 2), Fixed(b.p99Us / a.p99Us, 2),
                    Fixed(b.lookupsPerSecond / a.lookupsPerSecond, 2)});
    }
    growth.Print(out);
}

}  // namespace lumoreco::bench
