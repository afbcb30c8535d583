// Comparing two fingerprints of the same signal from different decoders.
#ifndef LUMORECO_TESTS_FINGERPRINT_ALIGNED_BIT_ERROR_RATE_H
#define LUMORECO_TESTS_FINGERPRINT_ALIGNED_BIT_ERROR_RATE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "lumoreco_fp/Compare.h"

namespace lumoreco::testkit {

// Decoders start with different delays, so a re-encode may lag its source by a word or two: the
// lowest bit error rate of the first words words over shifts of up to three words either way.
inline double BestAlignedBitErrorRate(const uint32_t* a, const uint32_t* b, size_t words) {
    double best = 1.0;
    for (size_t shift = 0; shift <= 3 && shift < words; ++shift) {
        best = std::min(best, fp::BitErrorRate(a + shift, b, words - shift));
        best = std::min(best, fp::BitErrorRate(a, b + shift, words - shift));
    }
    return best;
}

}  // namespace lumoreco::testkit

#endif
