/*
 * Fills an unfrozen index with random songs, freezes it and measures each lookup by itself, then
 * reduces the sorted times to mean, percentiles and maximum.
 */
#include "LookupTiming.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace lumoreco::bench {

LookupTimes TimeLookups(server::matching::FingerprintIndex& index, size_t synthetic, size_t songWords,
                        uint32_t firstSyntheticId, const std::vector<std::vector<uint32_t>>& queries) {
    using Clock = std::chrono::steady_clock;
    LookupTimes t;
    const auto built = Clock::now();
    // The fixed seed gives the same synthetic songs on every run, so timings of different runs
    // compare.
    std::mt19937 random(20261222);
    for (size_t n = 0; n < synthetic; ++n) {
        std::vector<uint32_t> words(songWords);
        for (auto& w : words) w = static_cast<uint32_t>(random());
        index.Add(firstSyntheticId + static_cast<uint32_t>(n), std::move(words));
    }
    index.Freeze();
    t.buildSeconds = std::chrono::duration<double>(Clock::now() - built).count();
    t.songs = index.SongCount();
    t.postings = index.PostingCount();

    std::vector<double> ms;
    for (const auto& q : queries) {
        const auto start = Clock::now();
        if (index.Match(q.data(), q.size()).matched) ++t.matched;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    t.queries = ms.size();
    // Without queries the times stay zero; going on would divide by zero and index an empty
    // vector.
    if (ms.empty()) return t;
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    // Picks a measured value without interpolating: of 200 sorted times, 0.5 takes index 100 and
    // 0.99 index 198. The cap keeps the index inside.
    const auto at = [&](double share) {
        return ms[std::min(ms.size() - 1, static_cast<size_t>(share * static_cast<double>(ms.size())))];
    };
    t.meanMs = sum / static_cast<double>(ms.size());
    t.p50Ms = at(0.5);
    t.p99Ms = at(0.99);
    t.maxMs = ms.back();
    return t;
}

}  // namespace lumoreco::bench
