// lumoreco-server-bench abuse: the server program under attack on the loopback, beside 64
// legitimate clients. Each attack runs for a bounded time between two runs without it, and the
// legitimate clients' throughput and latency are compared with the run just before; the
// server's resident memory is sampled throughout.
#ifndef LUMORECO_BENCH_SERVER_ABUSE_BENCH_H
#define LUMORECO_BENCH_SERVER_ABUSE_BENCH_H

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace lumoreco::bench {

struct AbuseOptions {
    std::string workDir;
    std::string server;  // the lumoreco-server program
    size_t songs = 1000;
    size_t clients = 64;  // legitimate ones
    size_t serverThreads = 8;
    size_t slowConnections = 500;
    size_t floodConnections = 4;  // per flood
    size_t floodMegabytes = 64;   // most one flood connection sends in all
    size_t hotClients = 8;
    double seconds = 2;                   // each measured run
    size_t rounds = 3;                    // runs with each attack, each after one without
    std::vector<std::string> serverArgs;  // more options for serve
    std::vector<std::string> attacks;     // words of the attacks' names to run; none: all
    // Everyone from IPv6 addresses, in a private network namespace of the bench's own (root):
    // each IPv4 /24 of the bench becomes a /48, each address a /64. The learning attacks are
    // left out.
    bool ipv6 = false;
};

bool RunAbuseBench(const AbuseOptions& options, std::ostream& out);

}  // namespace lumoreco::bench

#endif
