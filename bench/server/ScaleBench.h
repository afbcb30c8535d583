#ifndef LUMORECO_BENCH_SERVER_SCALE_BENCH_H
#define LUMORECO_BENCH_SERVER_SCALE_BENCH_H

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "matching/MatcherParams.h"

namespace lumoreco::bench {

struct ScaleOptions {
    std::vector<size_t> sizes = {1000, 10000, 100000};
    std::string workDir;      // index files go here; empty: a temporary folder
    bool keepIndex = false;   // keep the index files, and use one left by an earlier run
    size_t queries = 2000;    // half of known songs, half of unknown ones
    size_t songWords = 947;   // 120 s of audio
    size_t queryWords = 256;  // what the library sends
    double queryBitErrorRate = 0.10;
    size_t buildThreads = 6;
    unsigned seed = 7;
    server::matching::MatcherParams params;
};

// Per catalogue size: build and reopen time of the index, lookups per second, p50 and p99 of
// known and unknown lookups on one thread, resident memory per song, and how they grow.
void RunScaleBench(const ScaleOptions& options, std::ostream& out);

}  // namespace lumoreco::bench

#endif
