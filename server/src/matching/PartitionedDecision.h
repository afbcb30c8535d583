// The lookup of one query over a catalogue split into partitions, each with an index of its own
// songs, decided as one index over the whole catalogue decides it. The front runs the lookup's
// stages as FingerprintIndex::Match runs them, each stage on every partition at once: the first
// vote, the wide vote when that does not match, the search over time scales when neither does.
// Each vote's alignments, merged over the partitions and cut to what one index keeps, are the
// alignments one index's vote keeps, and so make its candidate set (the best song over all
// partitions, held against the lowest rate of the other songs scored); the front decides on them
// with the index's own rules (MatchDecision.h, ScaleSearch.h).
#ifndef LUMORECO_SERVER_MATCHING_PARTITIONED_DECISION_H
#define LUMORECO_SERVER_MATCHING_PARTITIONED_DECISION_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "matching/CandidateEvidence.h"
#include "matching/MatchDecision.h"
#include "matching/MatcherParams.h"
#include "matching/ScaleSearch.h"

namespace lumoreco::server::matching {

enum class LookupStage : uint8_t { FirstVote, WideVote, TimeScales, Done };

struct PartitionedLookup {
    LookupStage next = LookupStage::FirstVote;  // what the partitions are asked next
    CandidateSet first;                         // the first vote over all partitions
    CandidateSet decided;                       // the set the decision read
    Decision decision;
    std::vector<CandidateSet> voted;  // for the search over time scales (VotedAtOwnScale)
};

// A lookup that begins with the first vote, or is done at once (NoQuery, LowInformation) for a
// query no index votes on.
PartitionedLookup StartPartitionedLookup(const uint32_t* words, size_t count, const MatcherParams& params);

// The partitions' kept alignments of a vote stage (one list per partition, each in its rank),
// decided on; the lookup moves on.
void TakeVotes(PartitionedLookup& lookup, const std::vector<const std::vector<ScoredAlignment>*>& partitions,
               const MatcherParams& params);

// The partitions' search over time scales (one per partition, each with params.timeScales
// entries of lookup.voted.size() realigned sets and the vote's alignments), decided on; the
// lookup is done.
void TakeScales(PartitionedLookup& lookup, const std::vector<const std::vector<ScaleSets>*>& partitions,
                const MatcherParams& params);

}  // namespace lumoreco::server::matching

#endif
