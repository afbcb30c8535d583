// Whether a catalogue split into partitions answers every query as one index over the whole
// catalogue: each query through one index and through a front over `partitions` indexes (the
// songs dealt out in turn, as `lumoreco-server partitions --count N` deals them), every round of
// the front's lookup through the partition wire's text, and the answers compared.
#ifndef LUMORECO_BENCH_QUALITY_PARTITION_CHECK_H
#define LUMORECO_BENCH_QUALITY_PARTITION_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "matching/FingerprintIndex.h"

namespace lumoreco::bench {

struct PartitionCheckQuery {
    std::string set;
    std::string path;
    std::vector<uint32_t> record;
};

// Prints a table per set to stdout (queries; answers that differ: a match or not, its reason,
// song and score to the bit; best candidates that differ among the queries nothing matches,
// whose answer names none) and every differing answer to stderr. songs[k] is added as song k;
// an empty one is left out. Returns the number of differing answers.
size_t CheckPartitions(const std::vector<std::vector<uint32_t>>& songs,
                       const std::vector<PartitionCheckQuery>& queries, size_t partitions,
                       const server::matching::MatcherParams& params, unsigned jobs);

}  // namespace lumoreco::bench

#endif
