#include "SyntheticFingerprints.h"

#include <algorithm>

namespace lumoreco::bench {

std::vector<uint32_t> RandomWalkFingerprint(std::mt19937_64& rng, size_t words, double flipsPerWord) {
    std::vector<uint32_t> out(words);
    // A Poisson count of flips at random bits: as many flips as a per-bit coin would give,
    // for a fraction of the random numbers (a 100k-song catalogue needs 10^8 words).
    std::poisson_distribution<int> flips(flipsPerWord);
    std::uniform_int_distribution<int> bit(0, 31);
    uint32_t w = static_cast<uint32_t>(rng());
    for (size_t i = 0; i < words; ++i) {
        for (int n = flips(rng); n > 0; --n) w ^= uint32_t{1} << bit(rng);
        // Zero words are not indexed; keep the walk off them.
        out[i] = w != 0 ? w : 1;
    }
    return out;
}

std::vector<uint32_t> DegradedExcerpt(std::mt19937_64& rng, const std::vector<uint32_t>& source,
                                      size_t offset, size_t words, double bitErrorRate) {
    std::vector<uint32_t> out;
    std::bernoulli_distribution flip(bitErrorRate);
    for (size_t i = offset; i < source.size() && out.size() < words; ++i) {
        uint32_t w = source[i];
        for (int b = 0; b < 32; ++b) {
            if (flip(rng)) w ^= uint32_t{1} << b;
        }
        out.push_back(w);
    }
    return out;
}

}  // namespace lumoreco::bench
