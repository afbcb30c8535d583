// The reference the index is judged against: every offset of every catalogue fingerprint, scored
// by the matcher's own comparison over the aligned overlap. Slow on purpose; nothing is skipped.
#ifndef LUMORECO_BENCH_QUALITY_BRUTE_FORCE_H
#define LUMORECO_BENCH_QUALITY_BRUTE_FORCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "matching/InformationRule.h"
#include "matching/OverlapRule.h"

namespace lumoreco::bench {

struct Alignment {
    double ber = 1.0;    // differing bits / compared bits; 1.0 when nothing could be compared
    long offset = 0;     // catalogue word aligned with query word 0 (negative: query starts earlier)
    size_t overlap = 0;  // words compared
};

// The best (lowest bit error rate) alignment of query against song over every offset whose
// compared overlap the matcher would score (OverlapRule.h).
Alignment BestAlignment(const std::vector<uint32_t>& query, const std::vector<uint32_t>& song,
                        const server::matching::OverlapParams& overlap,
                        const server::matching::InformationParams& information);

// The real words of a record fingerprint: the engine pads a short file with zero words behind
// the real ones.
std::vector<uint32_t> RealWords(const uint32_t* words, size_t count);

}  // namespace lumoreco::bench

#endif
