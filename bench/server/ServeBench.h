#ifndef LUMORECO_BENCH_SERVER_SERVE_BENCH_H
#define LUMORECO_BENCH_SERVER_SERVE_BENCH_H

#include <cstddef>
#include <ostream>
#include <string>

namespace lumoreco::bench {

struct ServeOptions {
    std::string workDir;  // the catalogue and its index file go here (a memory file system makes
                          // writing a large catalogue quick: every song is a synced commit)
    std::string server;   // the server program
    // A server program of the catalogue schema before identities, run on a copy of the
    // catalogue taken back to that schema, paired round by round; none: not run.
    std::string baseServer;
    size_t songs = 100000;
    size_t requests = 1000;  // unknown one-line requests per round
    size_t rounds = 3;
};

// The server program as a user meets it: how long it takes from its start to answer a
// fingerprint line, with and without an index file beside the catalogue; how soon SIGTERM ends
// a start that builds the index; and the processor time one unknown fingerprint line costs
// inside the server against the matcher alone on the same index file.
bool RunServeBench(const ServeOptions& options, std::ostream& out);

}  // namespace lumoreco::bench

#endif
