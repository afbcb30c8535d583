// lumoreco-quality-reference: the brute-force side of the quality benchmark.
//
//   lumoreco-quality-reference --catalogue LIST --queries LIST [--jobs N] [--max-ber R]
//                              [--coarse-bits N] [--no-information-rule] [--time-lookups N]
//
// LIST files hold tab-separated lines. Catalogue: NAME PATH (the long form is fingerprinted, as
// the server does on ingest). Queries: SET EXPECTED PATH (EXPECTED is a catalogue name, or "-" for
// a song that is not in the catalogue); each query is fingerprinted in the record form, as the
// engine does. For every query one line goes to stdout: the best alignment with its own song and
// with the best other song over every offset of every catalogue fingerprint, plus the figures
// that describe how much information the query's words carry. Brute force compares as the
// matcher does (same overlap minimum, same information rule: a song the index refuses is left
// out, a refused query is marked); --no-information-rule turns the rule off on both sides, to
// measure what it does.
//
// --time-lookups N builds the index from the catalogue plus N synthetic songs (seeded random
// words, as long as the catalogue's long form) and, instead of the table, prints the time the
// index takes per query, one query after the other on one thread. The server's index, with its
// default parameters, answers the same query over the same catalogue fingerprints, so that what
// the index loses against brute force shows query by query.
#include "BruteForce.h"
#include "matching/FingerprintIndex.h"

#include <lumoreco_fp/Fingerprint.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumoreco::bench::Alignment;
using lumoreco::bench::BestAlignment;

struct Song {
    std::string name;
    std::string path;
    std::vector<uint32_t> words;
};

struct Query {
    std::string set, expected, path;
    std::vector<uint32_t> words;
    std::string line;  // the result, filled by a worker
};

std::vector<std::vector<std::string>> ReadList(const std::string& path, size_t fields) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "lumoreco-quality-reference: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> row;
        size_t from = 0;
        // The last field is a path and may hold tabs of its own.
        while (row.size() + 1 < fields) {
            const size_t tab = line.find('\t', from);
            if (tab == std::string::npos) break;
            row.push_back(line.substr(from, tab - from));
            from = tab + 1;
        }
        row.push_back(line.substr(from));
        if (row.size() != fields) {
            std::fprintf(stderr, "lumoreco-quality-reference: bad line in %s: %s\n", path.c_str(),
                         line.c_str());
            std::exit(2);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Runs job(i) for i in [0, count) on `jobs` threads.
template <typename Job>
void ForEach(size_t count, unsigned jobs, Job job) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(1u, jobs); ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < count;) job(i);
        });
    for (auto& th : pool) th.join();
}

size_t LongestRun(const std::vector<uint32_t>& w) {
    size_t best = 0, run = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        run = (i > 0 && w[i] == w[i - 1]) ? run + 1 : 1;
        best = std::max(best, run);
    }
    return best;
}

// Share of query words that equal the catalogue word they are aligned with: what an index of
// whole words can find.
double IdenticalShare(const std::vector<uint32_t>& q, const std::vector<uint32_t>& s,
                      const Alignment& a) {
    if (a.overlap == 0) return 0;
    size_t same = 0;
    for (size_t i = 0; i < q.size(); ++i) {
        const long j = static_cast<long>(i) + a.offset;
        if (j >= 0 && j < static_cast<long>(s.size()) && q[i] == s[j]) ++same;
    }
    return static_cast<double>(same) / static_cast<double>(a.overlap);
}

// Lookup time per query over the real catalogue plus `synthetic` random songs.
int TimeLookups(lumoreco::server::matching::FingerprintIndex& index, const std::vector<Song>& songs,
                std::vector<Query>& queries, size_t synthetic, unsigned jobs) {
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    std::mt19937 random(20261222);
    const size_t songWords = static_cast<size_t>(lumoreco::fp::kCatalogueSeconds * 11025.0 / 1365.0);
    for (size_t n = 0; n < synthetic; ++n) {
        std::vector<uint32_t> words(songWords);
        for (auto& w : words) w = static_cast<uint32_t>(random());
        index.Add(static_cast<uint32_t>(songs.size() + n), std::move(words));
    }
    index.Freeze();
    const double buildSeconds = std::chrono::duration<double>(Clock::now() - t0).count();

    ForEach(queries.size(), jobs, [&](size_t i) {
        uint32_t record[lumoreco::fp::kRecordWords] = {};
        lumoreco::fp::ComputeRecordFingerprint(queries[i].path, record);
        queries[i].words.assign(record, record + lumoreco::fp::kRecordWords);
    });
    std::vector<double> ms;
    size_t matched = 0;
    for (const Query& q : queries) {
        const auto start = Clock::now();
        matched += index.Match(q.words.data(), q.words.size()).matched ? 1 : 0;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    const auto at = [&](double share) {
        return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<size_t>(share * static_cast<double>(ms.size())))];
    };
    std::printf("songs\t%zu\tpostings\t%zu\tbuild_s\t%.2f\tqueries\t%zu\tmatched\t%zu\t"
                "mean_ms\t%.3f\tp50_ms\t%.3f\tp99_ms\t%.3f\tmax_ms\t%.3f\n",
                index.SongCount(), index.PostingCount(), buildSeconds, ms.size(), matched,
                ms.empty() ? 0.0 : sum / static_cast<double>(ms.size()), at(0.5), at(0.99),
                ms.empty() ? 0.0 : ms.back());
    return 0;
}

void Usage() {
    std::fprintf(stderr,
                 "usage: lumoreco-quality-reference --catalogue LIST --queries LIST [--jobs N] "
                 "[--max-ber R] [--coarse-bits N] [--no-information-rule] [--time-lookups N]\n"
                 "       lumoreco-quality-reference --show-threshold\n"
                 "The index runs with the matcher's defaults but for the options given;\n"
                 "--show-threshold prints the default bit error rate threshold.\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string catalogueList, queryList;
    lumoreco::server::matching::MatcherParams params;
    unsigned jobs = std::thread::hardware_concurrency();
    long timeLookups = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--catalogue" && hasValue) catalogueList = argv[++i];
        else if (a == "--queries" && hasValue) queryList = argv[++i];
        else if (a == "--no-information-rule") params.information = {0.0, 1.0, false};
        else if (a == "--coarse-bits" && hasValue) params.coarseKeyBits = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--max-ber" && hasValue) params.maxBitErrorRate = std::strtod(argv[++i], nullptr);
        else if (a == "--jobs" && hasValue) jobs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--time-lookups" && hasValue) timeLookups = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--show-threshold") { std::printf("%.4g\n", params.maxBitErrorRate); return 0; }
        else if (a == "--help") { Usage(); return 0; }
        else { Usage(); return 2; }
    }
    if (catalogueList.empty() || queryList.empty()) { Usage(); return 2; }

    std::vector<Song> songs;
    for (auto& row : ReadList(catalogueList, 2)) songs.push_back({row[0], row[1], {}});
    std::vector<Query> queries;
    for (auto& row : ReadList(queryList, 3)) queries.push_back({row[0], row[1], row[2], {}, {}});

    ForEach(songs.size(), jobs, [&](size_t i) {
        lumoreco::fp::Fingerprint fp;
        std::string error;
        if (lumoreco::fp::ComputeFingerprint(songs[i].path, lumoreco::fp::kCatalogueSeconds, fp, &error))
            songs[i].words = std::move(fp.words);
        else
            std::fprintf(stderr, "lumoreco-quality-reference: %s: %s\n", songs[i].path.c_str(), error.c_str());
    });

    lumoreco::server::matching::FingerprintIndex index(params);
    for (size_t i = 0; i < songs.size(); ++i) {
        if (songs[i].words.empty()) continue;
        if (!index.Add(static_cast<uint32_t>(i), songs[i].words)) {
            std::fprintf(stderr, "lumoreco-quality-reference: %s: refused by the index\n",
                         songs[i].name.c_str());
            songs[i].words.clear();
        }
    }
    if (timeLookups >= 0) return TimeLookups(index, songs, queries, static_cast<size_t>(timeLookups), jobs);
    index.Freeze();

    ForEach(queries.size(), jobs, [&](size_t i) {
        Query& q = queries[i];
        uint32_t record[lumoreco::fp::kRecordWords] = {};
        lumoreco::fp::ComputeRecordFingerprint(q.path, record);
        q.words = lumoreco::bench::RealWords(record, lumoreco::fp::kRecordWords);

        Alignment own, other;
        const Song* ownSong = nullptr;
        const Song* otherSong = nullptr;
        for (const Song& s : songs) {
            const Alignment a = BestAlignment(q.words, s.words, params.minOverlapWords, params.information);
            if (s.name == q.expected) { own = a; ownSong = &s; }
            else if (a.ber < other.ber) { other = a; otherSong = &s; }
        }
        const auto found = index.Match(record, lumoreco::fp::kRecordWords);
        const std::set<uint32_t> distinct(q.words.begin(), q.words.end());
        const bool informative = lumoreco::server::matching::QueryCarriesInformation(
            q.words.data(), q.words.size(), params.information);
        char buf[1024];
        std::snprintf(buf, sizeof buf, "%s\t%s\t%s\t%zu\t%zu\t%zu\t%.4f\t%ld\t%zu\t%.3f\t%.4f\t%s\t%ld\t%zu\t%s\t%.4f\t%d",
                      q.set.c_str(), q.path.c_str(), q.expected.c_str(), q.words.size(),
                      distinct.size(), LongestRun(q.words), own.ber, own.offset, own.overlap,
                      ownSong ? IdenticalShare(q.words, ownSong->words, own) : 0.0, other.ber,
                      otherSong ? otherSong->name.c_str() : "-", other.offset, other.overlap,
                      found.matched ? songs[found.songId].name.c_str() : "-", found.bitErrorRate,
                      informative ? 1 : 0);
        q.line = buf;
    });

    std::printf("set\tpath\texpected\twords\tdistinct\tlongest_run\town_ber\town_offset\town_overlap"
                "\town_identical\tother_ber\tother_name\tother_offset\tother_overlap\tindex_match\tindex_ber\tinformative\n");
    for (const Query& q : queries) std::printf("%s\n", q.line.c_str());
    return 0;
}
