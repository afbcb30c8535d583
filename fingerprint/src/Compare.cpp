/*
 * Counts the bits in which two fingerprints differ and turns the count into a share of all bits,
 * from 0 to 1.
 */
#include "lumoreco_fp/Compare.h"

#include <bitset>

namespace lumoreco::fp {

size_t CountDifferingBits(const uint32_t* a, const uint32_t* b, size_t words) {
    size_t bits = 0;
    for (size_t i = 0; i < words; ++i) bits += std::bitset<32>(a[i] ^ b[i]).count();
    return bits;
}

double BitErrorRate(const uint32_t* a, const uint32_t* b, size_t words) {
    // No words count as wholly different.
    if (words == 0) return 1.0;
    return static_cast<double>(CountDifferingBits(a, b, words)) / (32.0 * static_cast<double>(words));
}

}  // namespace lumoreco::fp
