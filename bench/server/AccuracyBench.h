#ifndef LUMORECO_BENCH_SERVER_ACCURACY_BENCH_H
#define LUMORECO_BENCH_SERVER_ACCURACY_BENCH_H

#include <cstddef>
#include <ostream>
#include <string>

#include "matching/MatcherParams.h"

namespace lumoreco::bench {

struct AccuracyOptions {
    std::string workDir;       // generated audio goes here
    size_t knownSongs = 30;    // in the catalogue
    size_t unknownSongs = 30;  // probes for false matches, never in the catalogue
    double seconds = 60;
    size_t threads = 8;
    server::matching::MatcherParams params;
};

// Generates songs, puts the known ones into a matcher from a 192 kbit/s MP3 copy, and matches
// re-encoded and noisy copies of every song, fingerprinted the way the engine does, with the
// matcher's decision. Prints per kind of copy the true song's rates and what the decision
// answered, why it answered so, what a cap on the highest rate (serve --max-ber) changes, and an
// index key sweep.
bool RunAccuracyBench(const AccuracyOptions& options, std::ostream& out);

}  // namespace lumoreco::bench

#endif
