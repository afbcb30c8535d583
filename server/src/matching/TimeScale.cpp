/*
 * Resamples a query to another time scale by picking the nearest word, without blending
 * neighbours.
 */
#include "matching/TimeScale.h"

#include <algorithm>
#include <cmath>

namespace lumoreco::server::matching {

void RescaleQuery(const uint32_t* words, size_t count, double scale, size_t maxWords,
                  std::vector<uint32_t>& out) {
    out.clear();
    // Written as a negation so that a NaN scale is refused too.
    if (words == nullptr || count == 0 || !(scale > 0.0)) return;
    const auto length =
        std::min(maxWords, static_cast<size_t>(std::floor(static_cast<double>(count) * scale)));
    out.reserve(length);
    for (size_t k = 0; k < length; ++k) {
        const auto from = static_cast<size_t>(std::lround(static_cast<double>(k) / scale));
        // At scale 2 a query of 3 words gives 6; k = 5 rounds 2.5 up to 3, past the end, and is
        // held at word 2.
        out.push_back(words[std::min(from, count - 1)]);
    }
}

}  // namespace lumoreco::server::matching
