// A parallel loop over indexes: decoding and brute force are per query and independent.
#ifndef LUMORECO_BENCH_QUALITY_PARALLEL_H
#define LUMORECO_BENCH_QUALITY_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace lumoreco::bench {

// Runs job(i) for every i in [0, count) on `jobs` threads; job must be safe to run concurrently
// for different i.
template <typename Job>
void ForEachIndex(size_t count, unsigned jobs, Job job) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(1u, jobs); ++t) {
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < count;) job(i);
        });
    }
    for (auto& th : pool) th.join();
}

}  // namespace lumoreco::bench

#endif
