// Comparing two raw fingerprints word by word, at the same offset.
#ifndef LUMORECO_FP_COMPARE_H
#define LUMORECO_FP_COMPARE_H

#include <cstddef>
#include <cstdint>

namespace lumoreco::fp {

// Bits that differ between the first words words of a and b.
size_t CountDifferingBits(const uint32_t* a, const uint32_t* b, size_t words);

// The share of differing bits, 0 (identical) to 1; about 0.5 for unrelated audio. 1 when words
// is 0: nothing to compare agrees with nothing.
double BitErrorRate(const uint32_t* a, const uint32_t* b, size_t words);

}  // namespace lumoreco::fp

#endif
