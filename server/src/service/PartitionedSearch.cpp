/*
 * Runs fingerprint lookups over an index split into partitions, covering both the partition's end
 * and the front's. The front's loop turns each undecided lookup into a query, hands the batch to a
 * callback that returns one answer per partition, and feeds those answers back into the lookups,
 * whose next stage shapes the following batch. On the partition's side a query is run against one
 * index, with nothing kept between rounds. What ties the two ends together is position: line k of
 * an answer belongs to query k of that round.
 */
#include "service/PartitionedSearch.h"

#include <algorithm>

#include "matching/PartitionedDecision.h"

namespace lumoreco::server {

PartitionLine AnswerPartitionQuery(const matching::FingerprintIndex& index, const PartitionQuery& query) {
    PartitionLine line;
    const uint32_t* words = query.words.data();
    const size_t count = query.words.size();
    switch (query.stage) {
        case matching::LookupStage::TimeScales:
            // Set for this stage alone: the front's check accepts a line only if this flag agrees
            // with the stage it asked for.
            line.scaled = true;
            // The front expects one entry per time scale, each with one realigned set per voted
            // song. With 5 scales and 3 voted songs, an empty result becomes 5 entries of 3 empty
            // sets; left empty, it would fail the whole round.
            line.scales = index.SearchScales(words, count, query.voted);
            // A query the index does not vote on still answers every scale, with nothing found.
            if (line.scales.empty())
                line.scales.assign(
                    index.Params().timeScales.size(),
                    matching::ScaleSets{std::vector<matching::CandidateSet>(query.voted.size()), {}, {}});
            break;
        case matching::LookupStage::WideVote:
            line.vote = index.VoteStage(words, count, true);
            break;
        default:
            line.vote = index.VoteStage(words, count, false);
            break;
    }
    return line;
}

// The returned function keeps the bare index pointers and the counter's address, so both must
// outlive it.
AskPartitions AskIndexesInProcess(std::vector<const matching::FingerprintIndex*> indexes, size_t* rounds) {
    return
        [indexes = std::move(indexes), rounds](const std::vector<PartitionQuery>& asked,
                                               std::vector<PartitionAnswer>& answers, std::string& failure) {
            // Counted before anything can fail, so a failed round counts too.
            if (rounds != nullptr) ++*rounds;
            std::vector<PartitionQuery> received;
            if (!ParsePartitionRequest(FormatPartitionRequest(asked), asked.size(), received, failure))
                return false;
            answers.clear();
            for (size_t p = 0; p < indexes.size(); ++p) {
                PartitionAnswer sent;
                sent.partition = p;
                sent.indexedSongs = indexes[p]->SongCount();
                for (const PartitionQuery& q : received)
                    sent.lines.push_back(AnswerPartitionQuery(*indexes[p], q));
                PartitionAnswer& read = answers.emplace_back();
                if (!ParsePartitionAnswer(FormatPartitionAnswer(sent), received.size(), read, failure))
                    return false;
            }
            return true;
        };
}

namespace {

// Whether a partition's line is an answer to the query asked.
bool Answers(const PartitionLine& line, const PartitionQuery& query, const matching::MatcherParams& params) {
    // Vote lines need no size check, as a vote may hold any number of candidates.
    if (query.stage != matching::LookupStage::TimeScales) return !line.scaled;
    if (!line.scaled || line.scales.size() != params.timeScales.size()) return false;
    return std::all_of(line.scales.begin(), line.scales.end(), [&](const matching::ScaleSets& at) {
        return at.realigned.size() == query.voted.size();
    });
}

}  // namespace

// Leaves best untouched on failure. Without fingerprints it asks nothing, empties best and returns
// true.
bool SearchPartitions(const std::vector<std::vector<uint32_t>>& fingerprints,
                      const matching::MatcherParams& params, const AskPartitions& ask,
                      std::vector<PartitionMatch>& best, std::string& failure) {
    std::vector<matching::PartitionedLookup> lookups;
    lookups.reserve(fingerprints.size());
    for (const auto& words : fingerprints)
        lookups.push_back(matching::StartPartitionedLookup(words.data(), words.size(), params));
    for (;;) {
        std::vector<PartitionQuery> queries;
        std::vector<size_t> asked;  // the fingerprint of each query
        for (size_t n = 0; n < lookups.size(); ++n) {
            const matching::PartitionedLookup& lookup = lookups[n];
            if (lookup.next == matching::LookupStage::Done) continue;
            PartitionQuery q;
            q.stage = lookup.next;
            q.words = fingerprints[n];
            if (q.stage == matching::LookupStage::TimeScales) q.voted = matching::VotedSongs(lookup.voted);
            queries.push_back(std::move(q));
            asked.push_back(n);
        }
        if (queries.empty()) break;
        std::vector<PartitionAnswer> answers;
        if (!ask(queries, answers, failure)) return false;
        // In the order of the partitions, whatever the order of their addresses: a tie between
        // two partitions' candidates goes the same way on every front.
        std::sort(answers.begin(), answers.end(), [](const PartitionAnswer& a, const PartitionAnswer& b) {
            return a.partition < b.partition;
        });
        // All answers are checked before any lookup takes one, so the indexing by k below stays in
        // range. A line missing from a short answer fails here as well.
        for (const PartitionAnswer& a : answers) {
            for (size_t k = 0; k < queries.size(); ++k) {
                if (k < a.lines.size() && Answers(a.lines[k], queries[k], params)) continue;
                failure = "partition " + std::to_string(a.partition) + " answered another stage than asked";
                return false;
            }
        }
        for (size_t k = 0; k < queries.size(); ++k) {
            matching::PartitionedLookup& lookup = lookups[asked[k]];
            if (queries[k].stage == matching::LookupStage::TimeScales) {
                std::vector<const std::vector<matching::ScaleSets>*> scales;
                // These pointers reach into answers, which must not be changed or reordered until
                // the lookup has taken them.
                for (const PartitionAnswer& a : answers) scales.push_back(&a.lines[k].scales);
                matching::TakeScales(lookup, scales, params);
            } else {
                std::vector<const std::vector<matching::ScoredAlignment>*> votes;
                for (const PartitionAnswer& a : answers) votes.push_back(&a.lines[k].vote);
                matching::TakeVotes(lookup, votes, params);
            }
        }
    }
    best.assign(lookups.size(), PartitionMatch());
    for (size_t n = 0; n < lookups.size(); ++n) {
        const matching::PartitionedLookup& lookup = lookups[n];
        PartitionMatch& m = best[n];
        m.matched = lookup.decision.matched;
        // Filled in whether or not the lookup matched, so matched has to be read before the song.
        m.songId = lookup.decided.best.songId;
        m.bitErrorRate = lookup.decided.best.bitErrorRate;
        m.score = lookup.decision.score;
        m.reason = matching::ReasonName(lookup.decision.reason);
        m.reasonCode = lookup.decision.reason;
    }
    return true;
}

}  // namespace lumoreco::server
