/*
 * Builds one index over all songs and several over shares of them, asks both sides every query and
 * counts where they disagree. Worker threads take the queries in requests and store both results
 * under the query's own position. Once all have finished, a single thread compares the pairs, so
 * the counters and the output need no lock. Only differing answers make up the return value;
 * differing candidates of unmatched queries are just reported.
 */
#include "PartitionCheck.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "Parallel.h"
#include "service/PartitionedSearch.h"

namespace lumoreco::bench {

namespace {

using server::PartitionMatch;
using server::matching::FingerprintIndex;
using server::matching::MatchResult;

// Compares representations, not values: 0.0 and -0.0 differ here, while a NaN equals one with the
// same bits.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What the server's answer line carries of a fingerprint's decision.
bool SameAnswer(const PartitionMatch& front, const MatchResult& one) {
    if (front.matched != one.matched || front.reason != server::matching::ReasonName(one.reason))
        return false;
    // Song and score count only for a match; two refusals agree once their reasons do.
    return !one.matched || (front.songId == one.songId && SameBits(front.score, one.score));
}

// A result that compared no words has no candidate, so its song counts as 0 whatever songId holds.
bool SameCandidate(const PartitionMatch& front, const MatchResult& one) {
    return front.songId == (one.overlapWords > 0 ? one.songId : 0u) &&
           SameBits(front.bitErrorRate, one.bitErrorRate) && SameBits(front.score, one.score);
}

}  // namespace

// partitions must be at least 1, because the dealing takes a remainder by it.
size_t CheckPartitions(const std::vector<std::vector<uint32_t>>& songs,
                       const std::vector<PartitionCheckQuery>& queries, size_t partitions,
                       const server::matching::MatcherParams& params, unsigned jobs) {
    FingerprintIndex whole(params);
    std::vector<std::unique_ptr<FingerprintIndex>> parts;
    for (size_t p = 0; p < partitions; ++p) parts.push_back(std::make_unique<FingerprintIndex>(params));
    size_t dealt = 0;
    for (size_t k = 0; k < songs.size(); ++k) {
        if (songs[k].empty() || !whole.Add(static_cast<uint32_t>(k), songs[k])) continue;
        // dealt moves on only for songs the whole index took, so gaps don't unbalance the shares:
        // with two partitions and song 1 empty, songs 0, 2, 3 go to partitions 0, 1, 0. Songs keep
        // the number k on both sides, which lets the answers be compared by songId.
        parts[dealt++ % partitions]->Add(static_cast<uint32_t>(k), songs[k]);
    }
    whole.Freeze();
    // Borrowed pointers; parts owns the indexes and must outlive the search.
    std::vector<const FingerprintIndex*> indexes;
    for (auto& p : parts) {
        p->Freeze();
        indexes.push_back(p.get());
    }

    // The front takes a request's fingerprints together, as the server's front does; a request
    // of up to 20 lines, like the client's.
    constexpr size_t kRequestLines = 20;
    // Rounded up: 45 queries make requests of 20, 20 and 5.
    const size_t requests = (queries.size() + kRequestLines - 1) / kRequestLines;
    // Sized before the threads start, so each request writes only its own elements and nothing
    // reallocates.
    std::vector<MatchResult> one(queries.size());
    std::vector<PartitionMatch> front(queries.size());
    std::vector<std::string> failures(requests);
    ForEachIndex(requests, jobs, [&](size_t r) {
        const size_t from = r * kRequestLines, to = std::min(queries.size(), from + kRequestLines);
        std::vector<std::vector<uint32_t>> fingerprints;
        for (size_t n = from; n < to; ++n) {
            one[n] = whole.Match(queries[n].record.data(), queries[n].record.size());
            fingerprints.push_back(queries[n].record);
        }
        std::vector<PartitionMatch> decided;
        // After a failed search the request's front entries keep their defaults and are still
        // compared below; the reason is printed after the join.
        if (!server::SearchPartitions(fingerprints, params, server::AskIndexesInProcess(indexes), decided,
                                      failures[r]))
            return;
        for (size_t n = from; n < to; ++n) front[n] = decided[n - from];
    });
    for (const std::string& f : failures) {
        if (!f.empty()) std::fprintf(stderr, "partitions: %s\n", f.c_str());
    }

    struct Counts {
        size_t queries = 0, answers = 0, unmatched = 0, candidates = 0;
    };
    std::map<std::string, Counts> bySet;
    Counts all;
    for (size_t n = 0; n < queries.size(); ++n) {
        Counts& c = bySet[queries[n].set];
        const bool sameAnswer = SameAnswer(front[n], one[n]);
        const bool otherCandidate = !one[n].matched && !SameCandidate(front[n], one[n]);
        // Each query counts once for its set and once for the total.
        for (Counts* k : {&c, &all}) {
            ++k->queries;
            k->answers += sameAnswer ? 0 : 1;
            k->unmatched += one[n].matched ? 0 : 1;
            k->candidates += otherCandidate ? 1 : 0;
        }
        if (!sameAnswer)
            std::fprintf(stderr, "differs\t%s\t%s\tone: %d %u %.17g %s\tfront: %d %u %.17g %s\n",
                         queries[n].set.c_str(), queries[n].path.c_str(), one[n].matched ? 1 : 0,
                         one[n].songId, one[n].score, server::matching::ReasonName(one[n].reason),
                         front[n].matched ? 1 : 0, front[n].songId, front[n].score, front[n].reason.c_str());
    }
    std::printf("set\tqueries\tanswers_differ\tunmatched\tunmatched_other_candidate\n");
    for (const auto& [set, c] : bySet)
        std::printf("%s\t%zu\t%zu\t%zu\t%zu\n", set.c_str(), c.queries, c.answers, c.unmatched, c.candidates);
    std::printf("all\t%zu\t%zu\t%zu\t%zu\n", all.queries, all.answers, all.unmatched, all.candidates);
    return all.answers;
}

}  // namespace lumoreco::bench
