#include "matching/BitErrorRate.h"

#include <algorithm>

namespace lumoreco::server::matching {

double AlignedErrors::Rate() const {
    if (overlapWords == 0) return 1.0;
    return static_cast<double>(bitErrors) / (32.0 * static_cast<double>(overlapWords));
}

AlignedErrors CompareAligned(const uint32_t* query, size_t queryCount, const uint32_t* reference,
                             size_t referenceCount, int64_t offset) {
    AlignedErrors result;
    const auto qn = static_cast<int64_t>(queryCount);
    const auto rn = static_cast<int64_t>(referenceCount);
    // i ranges over query positions whose partner i + offset lies inside the reference.
    const int64_t first = std::max<int64_t>(0, -offset);
    const int64_t last = std::min<int64_t>(qn, rn - offset);
    for (int64_t i = first; i < last; ++i) {
        result.bitErrors += static_cast<size_t>(__builtin_popcount(query[i] ^ reference[i + offset]));
    }
    result.overlapWords = last > first ? static_cast<size_t>(last - first) : 0;
    return result;
}

}  // namespace lumoreco::server::matching
