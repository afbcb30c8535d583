// The decision over a catalogue split into partitions, each with an index of its own songs: made
// from every partition's candidate sets (MatchStages), so that the best song of one partition is
// held against the best other song of all of them, as one index over the whole catalogue holds
// it.
//
// The first votes decide first: their sets merged are the set one index's first vote finds (the
// best song over all partitions, the lowest rate of any other), and when that set matches, the
// answer is one index's. Otherwise the partitions' last sets (their second vote and the search
// over time scales, each carried out among its own songs) are merged and decided on.
#ifndef LUMORECO_SERVER_MATCHING_PARTITIONED_DECISION_H
#define LUMORECO_SERVER_MATCHING_PARTITIONED_DECISION_H

#include <vector>

#include "matching/FingerprintIndex.h"
#include "matching/MatchDecision.h"

namespace lumoreco::server::matching {

struct PartitionedDecision {
    Decision decision;
    CandidateSet decided;  // the merged set the decision read
};

PartitionedDecision DecideOverPartitions(const std::vector<const MatchStages*>& partitions,
                                         const DecisionParams& params);

}  // namespace lumoreco::server::matching

#endif
