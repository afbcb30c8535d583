#ifndef LUMORECO_BENCH_SERVER_PARTITION_BENCH_H
#define LUMORECO_BENCH_SERVER_PARTITION_BENCH_H

#include <cstddef>
#include <ostream>
#include <string>

namespace lumoreco::bench {

struct PartitionOptions {
    size_t songs = 10000;  // synthetic, put into a PostgreSQL catalogue of a private cluster
    size_t partitions = 3;
    size_t requests = 2000;  // each sent to both setups
    size_t clients = 8;
};

// One fingerprint query through a front and its partitions against the same query through one
// server of the whole catalogue, both on one PostgreSQL catalogue: HTTP on the loopback, paired
// and interleaved request by request. Latency of known and unknown songs apart, and whether the
// two setups gave the same answers.
bool RunPartitionBench(const PartitionOptions& options, std::ostream& out);

}  // namespace lumoreco::bench

#endif
