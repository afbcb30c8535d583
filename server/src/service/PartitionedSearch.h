// Both ends of a lookup over partitions: what a partition answers one query of the front from
// its own index, and how the front runs every fingerprint's lookup over all partitions, one
// round of requests per stage, asking each round only for the fingerprints still undecided
// (matching/PartitionedDecision.h). A known song costs one round; an unknown one three.
#ifndef LUMORECO_SERVER_SERVICE_PARTITIONED_SEARCH_H
#define LUMORECO_SERVER_SERVICE_PARTITIONED_SEARCH_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "matching/FingerprintIndex.h"
#include "matching/MatcherParams.h"
#include "service/FingerprintFanOut.h"
#include "wire/PartitionWire.h"

namespace lumoreco::server {

// The stage the query asks for, run on this partition's index.
PartitionLine AnswerPartitionQuery(const matching::FingerprintIndex& index, const PartitionQuery& query);

// One round: the same queries to every partition, one answer each (of one line per query);
// false with the reason when any partition did not answer.
using AskPartitions = std::function<bool(const std::vector<PartitionQuery>& queries,
                                         std::vector<PartitionAnswer>& answers, std::string& failure)>;

// Indexes in this process standing for the partitions' servers (partition k answers from
// indexes[k]), every request and answer through the partition wire's text both ways: what
// benchmarks and tests put where the partitions are. rounds, when given, counts the rounds.
AskPartitions AskIndexesInProcess(std::vector<const matching::FingerprintIndex*> indexes,
                                  size_t* rounds = nullptr);

// The decision on every fingerprint over all partitions, with the front's matcher settings
// (the partitions' must be the same). false, with the reason in failure, when a round failed or
// a partition answered a stage other than the one asked.
bool SearchPartitions(const std::vector<std::vector<uint32_t>>& fingerprints,
                      const matching::MatcherParams& params, const AskPartitions& ask,
                      std::vector<PartitionMatch>& best, std::string& failure);

}  // namespace lumoreco::server

#endif
