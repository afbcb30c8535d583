// lumoreco-server-bench learning: what the client's requests cost the server as a user sees it,
// over HTTP on the loopback with the client's real bodies, against the same catalogue served by
// another build (the baseline), paired and interleaved; and what the matcher alone takes for the
// same lines, in-process on one thread. Three mixes of 20 lines a request, each client a
// connection of its own from a loopback address and a /24 of its own:
// - first-run: what the client sends on its first run over a folder: fingerprint lines of files
//   whose signatures the server has never seen, most of them copies of catalogue songs (so their
//   signatures get learned), the rest songs it does not hold;
// - unknown: fingerprint lines of new files the catalogue does not hold (nothing learned);
// - known: the signature lines of files the catalogue holds (a later run over the folder).
// With serverCpus the servers run on those processors and the clients on the others the bench
// may use, so that the clients' own work does not take the servers' processors.
#ifndef LUMORECO_BENCH_SERVER_LEARNING_BENCH_H
#define LUMORECO_BENCH_SERVER_LEARNING_BENCH_H

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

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
    std::vector<std::string> mixes = {"first-run", "unknown", "known"};
    std::vector<int> serverCpus;  // empty: servers and clients share the bench's processors
};

bool RunLearningBench(const LearningOptions& options, std::ostream& out);

}  // namespace lumoreco::bench

#endif
