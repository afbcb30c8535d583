/*
 * Measures how many bits differ between two fingerprints when one is shifted against the other,
 * first clipping the shift to the words both have, then counting over that span.
 */
#include "matching/BitErrorRate.h"

#include <algorithm>

namespace lumoreco::server::matching {

double AlignedErrors::Rate() const {
    if (overlapWords == 0) return 1.0;
    return static_cast<double>(bitErrors) / (32.0 * static_cast<double>(overlapWords));
}

AlignedSpan OverlapAt(size_t queryCount, size_t referenceCount, int64_t offset) {
    AlignedSpan span;
    // With 10 query words, 5 reference words and offset -3, the span is [3, 8): query words 3 to 7
    // meet reference words 0 to 4.
    span.first = std::max<int64_t>(0, -offset);
    span.last =
        std::min<int64_t>(static_cast<int64_t>(queryCount), static_cast<int64_t>(referenceCount) - offset);
    return span;
}

LUMORECO_BIT_COUNTING_CLONES AlignedErrors CompareAligned(const uint32_t* query, size_t queryCount,
                                                          const uint32_t* reference, size_t referenceCount,
                                                          int64_t offset) {
    AlignedErrors result;
    const AlignedSpan span = OverlapAt(queryCount, referenceCount, offset);
    for (int64_t i = span.first; i < span.last; ++i) {
        result.bitErrors += static_cast<size_t>(__builtin_popcount(query[i] ^ reference[i + offset]));
    }
    // Without this test an empty span with last below first would wrap to a huge unsigned count.
    result.overlapWords = span.last > span.first ? static_cast<size_t>(span.last - span.first) : 0;
    return result;
}

}  // namespace lumoreco::server::matching
