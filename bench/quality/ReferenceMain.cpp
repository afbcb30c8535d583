// lumoreco-quality-reference: the brute-force side of the quality benchmark.
//
//   lumoreco-quality-reference --catalogue LIST --queries LIST [--jobs N] [--no-information-rule]
//
// LIST files hold tab-separated lines. Catalogue: NAME PATH (the long form is fingerprinted, as
// the server does on ingest). Queries: SET EXPECTED PATH (EXPECTED is a catalogue name, or "-" for
// a song that is not in the catalogue); each query is fingerprinted in the record form, as the
// engine does. For every query one line goes to stdout: the best alignment with its own song and
// with the best other song over every offset of every catalogue fingerprint, plus the figures
// that describe how much information the query's words carry. Brute force compares as the
// matcher does (same overlap minimum, same information rule: a song the index refuses is left
// out, a refused query is marked); --no-information-rule turns the rule off on both sides, to
// measure what it does. The server's index, with its
// default parameters, answers the same query over the same catalogue fingerprints, so that what
// the index loses against brute force shows query by query.
#include "BruteForce.h"
#include "matching/FingerprintIndex.h"

#include <lumoreco_fp/Fingerprint.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

void Usage() {
    std::fprintf(stderr,
                 "usage: lumoreco-quality-reference --catalogue LIST --queries LIST [--jobs N] "
                 "[--no-information-rule]\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string catalogueList, queryList;
    lumoreco::server::matching::MatcherParams params;
    unsigned jobs = std::thread::hardware_concurrency();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--catalogue" && hasValue) catalogueList = argv[++i];
        else if (a == "--queries" && hasValue) queryList = argv[++i];
        else if (a == "--no-information-rule") params.information = {0.0, 1.0, false};
        else if (a == "--jobs" && hasValue) jobs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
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
