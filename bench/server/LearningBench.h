// lumoreco-server-bench learning: what a first run of the client costs the server, over HTTP on
// the loopback, against the same catalogue served by another build (the baseline), paired and
// interleaved. Every request is what the client sends on its first run over a folder: 20
// fingerprint lines of files whose signatures the server has never seen, most of them copies of
// catalogue songs (so their signatures get learned), the rest songs it does not hold; each
// client is a connection of its own from a loopback address of its own.
#ifndef LUMORECO_BENCH_SERVER_LEARNING_BENCH_H
#define LUMORECO_BENCH_SERVER_LEARNING_BENCH_H

#include <cstddef>
#include <ostream>
#include <string>

namespace lumoreco::bench {

struct LearningOptions {
    std::string workDir;
    std::string server;          // the lumoreco-server program measured
    std::string baselineServer;  // the one it is paired against; none: measured alone
    size_t songs = 1000;
    size_t clients = 64;
    size_t linesPerRequest = 20;
    double knownShare = 0.9;  // of the lines, copies of catalogue songs
    double seconds = 3;       // each measured run
    size_t rounds = 3;        // runs of each server, alternating
};

bool RunLearningBench(const LearningOptions& options, std::ostream& out);

}  // namespace lumoreco::bench

#endif
