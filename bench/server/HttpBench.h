#ifndef LUMORECO_BENCH_SERVER_HTTP_BENCH_H
#define LUMORECO_BENCH_SERVER_HTTP_BENCH_H

#include <cstddef>
#include <ostream>
#include <string>

namespace lumoreco::bench {

struct HttpOptions {
    std::string workDir;  // the catalogue file goes here
    size_t songs = 1000;  // synthetic, put into a real SQLite catalogue
    size_t requests = 2000;
    size_t clients = 8;
};

// The whole server path of one fingerprint query: HTTP on the loopback, codec, parser, matcher,
// answer. Requests per second and p50/p99 per request.
bool RunHttpBench(const HttpOptions& options, std::ostream& out);

}  // namespace lumoreco::bench

#endif
