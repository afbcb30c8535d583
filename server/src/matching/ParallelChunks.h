// Work over [0, count) shared by threads in chunks, which index builds and checks use alike.
#ifndef LUMORECO_SERVER_MATCHING_PARALLEL_CHUNKS_H
#define LUMORECO_SERVER_MATCHING_PARALLEL_CHUNKS_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumoreco::server::matching {

// Calls work(first, last) over [0, count) in chunks of at most maxChunk, from `threads` threads.
// Once cancel is set no further chunk starts. The first exception a chunk throws stops the
// others taking chunks and is thrown again here once every thread has ended.
inline void ParallelChunks(uint64_t count, size_t threads, uint64_t maxChunk,
                           const std::function<void(uint64_t, uint64_t)>& work,
                           const std::atomic<bool>* cancel = nullptr) {
    threads = std::max<size_t>(1, threads);
    const uint64_t chunk = std::clamp<uint64_t>(count / (threads * 8), 1, std::max<uint64_t>(1, maxChunk));
    std::atomic<uint64_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto run = [&] {
        for (uint64_t first = next.fetch_add(chunk); first < count; first = next.fetch_add(chunk)) {
            if (failed.load(std::memory_order_relaxed) ||
                (cancel != nullptr && cancel->load(std::memory_order_relaxed)))
                return;
            try {
                work(first, std::min(count, first + chunk));
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure) failure = std::current_exception();
                failed = true;
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(run);
    run();
    for (auto& th : pool) th.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace lumoreco::server::matching

#endif
