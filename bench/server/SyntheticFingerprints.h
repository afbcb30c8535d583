// Fingerprints that behave like real ones where the index cares: each word differs from the one
// before in a few bits (real raw fingerprints differ by 3 to 4 bits a word), and songs are
// unrelated. Degraded copies flip bits at a chosen rate, as a lossy re-encode does.
#ifndef LUMORECO_BENCH_SERVER_SYNTHETIC_FINGERPRINTS_H
#define LUMORECO_BENCH_SERVER_SYNTHETIC_FINGERPRINTS_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace lumoreco::bench {

std::vector<uint32_t> RandomWalkFingerprint(std::mt19937_64& rng, size_t words, double flipsPerWord = 3.5);

// words of source from offset on, each bit flipped with probability bitErrorRate.
std::vector<uint32_t> DegradedExcerpt(std::mt19937_64& rng, const std::vector<uint32_t>& source,
                                      size_t offset, size_t words, double bitErrorRate);

}  // namespace lumoreco::bench

#endif
