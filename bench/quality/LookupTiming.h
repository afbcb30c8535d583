// Lookup time of the server's index: the real catalogue plus synthetic songs, real queries.
#ifndef LUMORECO_BENCH_QUALITY_LOOKUP_TIMING_H
#define LUMORECO_BENCH_QUALITY_LOOKUP_TIMING_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "matching/FingerprintIndex.h"

namespace lumoreco::bench {

struct LookupTimes {
    size_t songs = 0, postings = 0, queries = 0, matched = 0;
    double buildSeconds = 0;  // adding the synthetic songs and freezing
    double meanMs = 0, p50Ms = 0, p99Ms = 0, maxMs = 0;
};

// Adds `synthetic` songs of `songWords` seeded random words (identifiers from firstSyntheticId
// on) to an index that holds the real catalogue and is not frozen yet, freezes it, then times
// Match for every query, one after the other on this thread.
LookupTimes TimeLookups(server::matching::FingerprintIndex& index, size_t synthetic, size_t songWords,
                        uint32_t firstSyntheticId, const std::vector<std::vector<uint32_t>>& queries);

}  // namespace lumoreco::bench

#endif
