// lumoreco-quality-reference: the brute-force side of the quality benchmark.
//
//   lumoreco-quality-reference (--db FILE | --catalogue LIST) --queries LIST [--jobs N]
//                              [--max-ber R] [--coarse-bits N] [--no-information-rule]
//                              [--max-run-share S] [--min-distinct-share S] [--clear-rate R]
//                              [--min-contrast C] [--min-coverage S] [--short-song-rate R]
//                              [--short-song-min-words N] [--time-scales S,S,...|none]
//                              [--candidates-at-scales N] [--drift-window-bits B]
//                              [--min-drift-votes N] [--drift-candidates N]
//                              [--wide-vote-at-scales] [--own-at-scales]
//                              [--chance off-alignment|other-songs|both] [--index-only]
//                              [--records FILE] [--time-lookups N] [--partitions N]
//   lumoreco-quality-reference --show-threshold | --show-clear-rate
//
// The catalogue is the server's database (--db: the fingerprints it stored, each song named by
// its file name without the extension), or a LIST of NAME PATH lines whose files are
// fingerprinted in the long form, as the server does on ingest. The query LIST holds SET EXPECTED
// PATH lines, EXPECTED being a catalogue name or "-" for a file that is not in the catalogue;
// each query is fingerprinted in the record form, as the engine does. Lists are tab-separated.
//
// For every query one line goes to stdout: the best alignment with its own song and with the best
// other song over every offset of every catalogue fingerprint, what the server's index answers for
// the same fingerprint over the same catalogue, and how much information the query's words carry.
// Brute force compares as the matcher does: the same least overlap, the same information rule (a
// song the index refuses is left out, a refused query is marked). The index runs with the
// matcher's defaults but for the options given; --no-information-rule turns the rule off on both
// sides, to measure what it does; the decision's options switch its parts one at a time.
// --index-only leaves the brute force out (its columns stay at their empty values). --records
// keeps the queries' fingerprints in FILE (RecordCache.h) for the next run over them.
// --own-at-scales adds the query's own song by brute force at its own and every time scale of
// the matcher (own_scaled_*): what the search over time scales could reach.
//
// --time-lookups N prints, instead of the table, the index's time per query over the catalogue
// plus N synthetic songs. --partitions N prints, instead, whether a front over N partitions of
// the catalogue answers every query as one index does (PartitionCheck.h; exit 1 when any answer
// differs). --show-threshold prints the matcher's highest bit error rate that can
// match, --show-clear-rate the one at or below which a candidate matches outright.
#include <lumoreco_fp/Fingerprint.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BruteForce.h"
#include "ListFile.h"
#include "LookupTiming.h"
#include "Parallel.h"
#include "PartitionCheck.h"
#include "RecordCache.h"
#include "ServerCatalogue.h"
#include "matching/FingerprintIndex.h"
#include "matching/TimeScale.h"

namespace {

using lumoreco::bench::Alignment;
using lumoreco::server::matching::FingerprintIndex;
using lumoreco::server::matching::MatcherParams;
using lumoreco::server::matching::ReasonName;

constexpr const char* kName = "lumoreco-quality-reference";

struct Song {
    std::string name;
    std::string path;
    std::vector<uint32_t> words;
};

struct Query {
    std::string set, expected, path;
    std::vector<uint32_t> record;  // the record form, padding included
    std::vector<uint32_t> words;   // its real words
    std::string line;              // the result, filled by a worker
};

size_t LongestRun(const std::vector<uint32_t>& w) {
    size_t best = 0, run = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        run = (i > 0 && w[i] == w[i - 1]) ? run + 1 : 1;
        best = std::max(best, run);
    }
    return best;
}

// Share of the overlapping query words that equal the catalogue word they are aligned with:
// what an index of whole words can find.
double IdenticalShare(const std::vector<uint32_t>& q, const std::vector<uint32_t>& s, const Alignment& a) {
    size_t same = 0, overlap = 0;
    for (size_t i = 0; i < q.size(); ++i) {
        const long j = static_cast<long>(i) + a.offset;
        if (j < 0 || j >= static_cast<long>(s.size())) continue;
        ++overlap;
        if (q[i] == s[static_cast<size_t>(j)]) ++same;
    }
    return overlap == 0 ? 0.0 : static_cast<double>(same) / static_cast<double>(overlap);
}

// The query's own song over every offset at its own and at each of the matcher's time scales:
// what the search over time scales could find at best.
struct ScaledAlignment {
    Alignment at;
    double scale = 1.0;
};
ScaledAlignment OwnAtScales(const Query& q, const std::vector<Song>& songs, const MatcherParams& params) {
    ScaledAlignment best;
    const Song* own = nullptr;
    for (const Song& s : songs)
        if (s.name == q.expected) own = &s;
    if (own == nullptr || own->words.empty()) return best;
    std::vector<double> scales = params.timeScales;
    scales.insert(scales.begin(), 1.0);
    std::vector<uint32_t> scaled;
    for (const double scale : scales) {
        lumoreco::server::matching::RescaleQuery(q.words.data(), q.words.size(), scale,
                                                 FingerprintIndex::kMaxWordsPerSong, scaled);
        const Alignment a =
            lumoreco::bench::BestAlignment(scaled, own->words, params.overlap, params.information);
        if (a.ber < best.at.ber) best = {a, scale};
    }
    return best;
}

std::string Describe(const Query& q, const std::vector<Song>& songs, const FingerprintIndex& index,
                     const MatcherParams& params, bool indexOnly, bool ownAtScales) {
    Alignment own, other;
    const Song* ownSong = nullptr;
    const Song* otherSong = nullptr;
    static const std::vector<Song> kNone;
    for (const Song& s : indexOnly ? kNone : songs) {
        const Alignment a =
            lumoreco::bench::BestAlignment(q.words, s.words, params.overlap, params.information);
        if (s.name == q.expected) {
            own = a;
            ownSong = &s;
        } else if (a.ber < other.ber) {
            other = a;
            otherSong = &s;
        }
    }
    const auto found = index.Match(q.record.data(), q.record.size());
    // Both votes' candidates, whatever the decision, so that the report can weigh other rules.
    const size_t n = FingerprintIndex::QueryWords(q.record.data(), q.record.size());
    std::string votes;
    for (const bool coarse : {false, true}) {
        auto set = index.ScoreCandidates(q.record.data(), n, coarse);
        index.MeasureBest(q.record.data(), n, set);
        std::string blocks;
        for (const float b : set.best.blockRates) {
            char cell[16];
            std::snprintf(cell, sizeof cell, "%s%.3f", blocks.empty() ? "" : ",", b);
            blocks += cell;
        }
        char cells[256];
        std::snprintf(cells, sizeof cells, "\t%s\t%d\t%.4f\t%zu\t%u\t%.4f\t%.4f\t",
                      set.any ? songs[set.best.songId].name.c_str() : "-", set.best.offset,
                      set.best.bitErrorRate, set.best.overlapWords, set.best.votes, set.best.offAlignmentRate,
                      set.otherSongRate);
        votes += cells + (blocks.empty() ? std::string("-") : blocks);
    }
    const std::set<uint32_t> distinct(q.words.begin(), q.words.end());
    const bool informative = lumoreco::server::matching::QueryCarriesInformation(
        q.words.data(), q.words.size(), params.information);
    char buf[768];
    std::snprintf(buf, sizeof buf,
                  "%zu\t%zu\t%zu\t%.4f\t%ld\t%zu\t%.3f\t%.4f\t%s\t%ld\t%zu\t%s\t%.4f\t%d\t%s\t%.3f",
                  q.words.size(), distinct.size(), LongestRun(q.words), own.ber, own.offset, own.overlap,
                  ownSong ? IdenticalShare(q.words, ownSong->words, own) : 0.0, other.ber,
                  otherSong ? otherSong->name.c_str() : "-", other.offset, other.overlap,
                  found.matched ? songs[found.songId].name.c_str() : "-", found.bitErrorRate,
                  informative ? 1 : 0, ReasonName(found.reason), found.score);
    std::string scaledOwn;
    if (ownAtScales) {
        const ScaledAlignment a = OwnAtScales(q, songs, params);
        char cells[96];
        std::snprintf(cells, sizeof cells, "\t%.4f\t%.2f\t%ld", a.at.ber, a.scale, a.at.offset);
        scaledOwn = cells;
    }
    return q.set + "\t" + q.path + "\t" + q.expected + "\t" + buf + votes + scaledOwn;
}

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: %s (--db FILE | --catalogue LIST) --queries LIST [--jobs N]\n"
                 "           [--max-ber R] [--coarse-bits N] [--no-information-rule]\n"
                 "           [--max-run-share S] [--min-distinct-share S] [--clear-rate R]\n"
                 "           [--min-contrast C] [--min-coverage S] [--short-song-rate R]\n"
                 "           [--short-song-min-words N] [--time-scales S,S,...|none]\n"
                 "           [--candidates-at-scales N] [--drift-window-bits B]\n"
                 "           [--min-drift-votes N] [--drift-candidates N]\n"
                 "           [--wide-vote-at-scales] [--own-at-scales]\n"
                 "           [--chance off-alignment|other-songs|both] [--index-only]\n"
                 "           [--records FILE] [--time-lookups N] [--partitions N]\n"
                 "       %s --show-threshold | --show-clear-rate\n",
                 kName, kName);
}

std::vector<std::vector<std::string>> ReadOrExit(const std::string& path, size_t fields) {
    std::vector<std::vector<std::string>> rows;
    std::string error;
    if (!lumoreco::bench::ReadListFile(path, fields, rows, &error)) {
        std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
        std::exit(2);
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    std::string database, catalogueList, queryList;
    MatcherParams params;
    unsigned jobs = std::thread::hardware_concurrency();
    long timeLookups = -1;
    size_t partitions = 0;
    bool indexOnly = false;
    bool ownAtScales = false;
    std::string recordCache;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--db" && value)
            database = argv[++i];
        else if (a == "--catalogue" && value)
            catalogueList = argv[++i];
        else if (a == "--queries" && value)
            queryList = argv[++i];
        else if (a == "--jobs" && value)
            jobs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--max-ber" && value)
            params.decision.CapRate(std::strtod(argv[++i], nullptr));
        else if (a == "--coarse-bits" && value)
            params.secondVote = std::strtoul(argv[++i], nullptr, 10) != 0;
        else if (a == "--no-information-rule")
            params.information = {0.0, 1.0, false};
        else if (a == "--max-run-share" && value)
            params.information.maxRunShare = std::strtod(argv[++i], nullptr);
        else if (a == "--min-distinct-share" && value)
            params.information.minDistinctShare = std::strtod(argv[++i], nullptr);
        else if (a == "--clear-rate" && value)
            params.decision.clearRate = std::strtod(argv[++i], nullptr);
        else if (a == "--min-contrast" && value)
            params.decision.minContrast = std::strtod(argv[++i], nullptr);
        else if (a == "--min-coverage" && value)
            params.decision.minCoverage = std::strtod(argv[++i], nullptr);
        else if (a == "--short-song-rate" && value)
            params.decision.shortSongRate = std::strtod(argv[++i], nullptr);
        else if (a == "--time-scales" && value) {
            // A comma-separated list of scales, or "none".
            params.timeScales.clear();
            const std::string list = argv[++i];
            for (size_t at = 0; at < list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                const std::string item = list.substr(at, comma - at);
                if (item != "none" && !item.empty())
                    params.timeScales.push_back(std::strtod(item.c_str(), nullptr));
                at = comma + 1;
            }
        } else if (a == "--candidates-at-scales" && value) {
            params.candidatesAtScales = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--drift-window-bits" && value) {
            params.driftWindowBits = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--min-drift-votes" && value) {
            params.minDriftVotes = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--drift-candidates" && value) {
            params.driftCandidates = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--wide-vote-at-scales")
            params.wideVoteAtScales = true;
        else if (a == "--short-song-min-words" && value)
            params.overlap.shortSongMinWords = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--chance" && value) {
            const std::string from = argv[++i];
            params.decision.chanceFromOffAlignment = from != "other-songs";
            params.decision.chanceFromOtherSongs = from != "off-alignment";
        } else if (a == "--own-at-scales")
            ownAtScales = true;
        else if (a == "--index-only")
            indexOnly = true;
        else if (a == "--records" && value)
            recordCache = argv[++i];
        else if (a == "--time-lookups" && value)
            timeLookups = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--partitions" && value)
            partitions = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--show-threshold") {
            std::printf("%.4g\n", params.decision.maxRate);
            return 0;
        } else if (a == "--show-clear-rate") {
            std::printf("%.4g\n", params.decision.clearRate);
            return 0;
        } else if (a == "--help") {
            Usage(stdout);
            return 0;
        } else {
            Usage(stderr);
            return 2;
        }
    }
    if (database.empty() == catalogueList.empty() || queryList.empty()) {
        Usage(stderr);
        return 2;
    }

    std::vector<Song> songs;
    if (!database.empty()) {
        std::vector<lumoreco::bench::StoredSong> stored;
        std::string error;
        if (!lumoreco::bench::LoadServerCatalogue(database, stored, &error)) {
            std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
            return 2;
        }
        for (auto& s : stored) songs.push_back({s.name, s.path, std::move(s.words)});
    } else {
        for (auto& row : ReadOrExit(catalogueList, 2)) songs.push_back({row[0], row[1], {}});
        lumoreco::bench::ForEachIndex(songs.size(), jobs, [&](size_t i) {
            lumoreco::fp::Fingerprint fp;
            std::string error;
            if (lumoreco::fp::ComputeFingerprint(songs[i].path, lumoreco::fp::kCatalogueSeconds, fp, &error))
                songs[i].words = std::move(fp.words);
            else
                std::fprintf(stderr, "%s: %s: %s\n", kName, songs[i].path.c_str(), error.c_str());
        });
    }
    std::vector<Query> queries;
    for (auto& row : ReadOrExit(queryList, 3)) queries.push_back({row[0], row[1], row[2], {}, {}, {}});

    std::map<std::string, std::vector<uint32_t>> cached;
    if (!recordCache.empty()) lumoreco::bench::LoadRecordCache(recordCache, cached);
    size_t computed = 0;
    for (Query& q : queries) {
        const auto it = cached.find(q.path);
        if (it != cached.end() && it->second.size() == lumoreco::common::kFingerprintWords)
            q.record = it->second;
        else
            ++computed;
    }
    lumoreco::bench::ForEachIndex(queries.size(), jobs, [&](size_t i) {
        if (queries[i].record.empty()) {
            uint32_t record[lumoreco::common::kFingerprintWords] = {};
            lumoreco::fp::ComputeRecordFingerprint(queries[i].path, record);
            queries[i].record.assign(record, record + lumoreco::common::kFingerprintWords);
        }
        queries[i].words = lumoreco::bench::RealWords(queries[i].record.data(), queries[i].record.size());
    });
    if (!recordCache.empty() && computed > 0) {
        for (const Query& q : queries) cached[q.path] = q.record;
        if (!lumoreco::bench::SaveRecordCache(recordCache, cached))
            std::fprintf(stderr, "%s: cannot write %s\n", kName, recordCache.c_str());
    }

    FingerprintIndex index(params);
    for (size_t i = 0; i < songs.size(); ++i) {
        if (songs[i].words.empty()) continue;
        if (!index.Add(static_cast<uint32_t>(i), songs[i].words)) {
            std::fprintf(stderr, "%s: %s: refused by the index\n", kName, songs[i].name.c_str());
            songs[i].words.clear();
        }
    }

    if (timeLookups >= 0) {
        std::vector<std::vector<uint32_t>> records;
        for (const Query& q : queries) records.push_back(q.record);
        const auto songWords = static_cast<size_t>(lumoreco::fp::kCatalogueSeconds * 11025.0 / 1365.0);
        const auto t = lumoreco::bench::TimeLookups(index, static_cast<size_t>(timeLookups), songWords,
                                                    static_cast<uint32_t>(songs.size()), records);
        std::printf(
            "songs\t%zu\tpostings\t%zu\tbuild_s\t%.2f\tqueries\t%zu\tmatched\t%zu\t"
            "mean_ms\t%.3f\tp50_ms\t%.3f\tp99_ms\t%.3f\tmax_ms\t%.3f\n",
            t.songs, t.postings, t.buildSeconds, t.queries, t.matched, t.meanMs, t.p50Ms, t.p99Ms, t.maxMs);
        return 0;
    }

    if (partitions > 0) {
        std::vector<std::vector<uint32_t>> words;
        for (const Song& s : songs) words.push_back(s.words);
        std::vector<lumoreco::bench::PartitionCheckQuery> asked;
        for (const Query& q : queries) asked.push_back({q.set, q.path, q.record});
        return lumoreco::bench::CheckPartitions(words, asked, partitions, params, jobs) == 0 ? 0 : 1;
    }

    index.Freeze();
    lumoreco::bench::ForEachIndex(queries.size(), jobs, [&](size_t i) {
        queries[i].line = Describe(queries[i], songs, index, params, indexOnly, ownAtScales);
    });
    std::printf(
        "set\tpath\texpected\twords\tdistinct\tlongest_run\town_ber\town_offset\town_overlap\t"
        "own_identical\tother_ber\tother_name\tother_offset\tother_overlap\tindex_match\t"
        "index_ber\tinformative\tindex_reason\tindex_score");
    for (const char* v : {"v1", "v2"})
        std::printf(
            "\t%s_song\t%s_offset\t%s_ber\t%s_overlap\t%s_votes\t%s_off_alignment\t%s_other_song\t"
            "%s_blocks",
            v, v, v, v, v, v, v, v);
    if (ownAtScales) std::printf("\town_scaled_ber\town_scaled_scale\town_scaled_offset");
    std::printf("\n");
    for (const Query& q : queries) std::printf("%s\n", q.line.c_str());
    return 0;
}
