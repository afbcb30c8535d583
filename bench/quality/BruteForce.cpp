/*
 * Slides a query along one song to find the offset with the lowest bit error rate, and cuts the
 * zero padding off record fingerprints.
 */
#include "BruteForce.h"

namespace lumoreco::bench {

Alignment BestAlignment(const std::vector<uint32_t>& query, const std::vector<uint32_t>& song,
                        const server::matching::OverlapParams& overlap,
                        const server::matching::InformationParams& information) {
    Alignment best;
    if (query.empty() || song.empty()) return best;
    // Signed, since offsets go below zero: 3 query words against 5 song words give o from -2 to 4,
    // with one shared word at either end.
    const long q = static_cast<long>(query.size());
    const long s = static_cast<long>(song.size());
    // offset o aligns query[i] with song[i + o]
    for (long o = -(q - 1); o < s; ++o) {
        const auto e = server::matching::CompareInformative(query.data(), query.size(), song.data(),
                                                            song.size(), o, information);
        if (e.overlapWords == 0 ||
            server::matching::ClassifyOverlapAt(query.size(), song.size(), o, e.overlapWords, overlap) ==
                server::matching::OverlapKind::TooSmall)
            continue;
        const double ber = e.Rate();
        // Strictly lower, so the smallest offset wins a tie.
        if (ber < best.ber) best = {ber, o, e.overlapWords};
    }
    return best;
}

// Only trailing zeros go: 7 0 9 0 0 becomes 7 0 9.
std::vector<uint32_t> RealWords(const uint32_t* words, size_t count) {
    while (count > 0 && words[count - 1] == 0) --count;
    return std::vector<uint32_t>(words, words + count);
}

}  // namespace lumoreco::bench
