// Bit errors between two fingerprints at a given alignment.
#ifndef LUMORECO_SERVER_MATCHING_BIT_ERROR_RATE_H
#define LUMORECO_SERVER_MATCHING_BIT_ERROR_RATE_H

#include <cstddef>
#include <cstdint>

// Counting bits is one instruction (popcnt) on every x86-64 processor of the last fifteen years,
// but not in the baseline instruction set the build targets, where each word costs a call into
// the compiler's runtime library. The loops that count bits over an alignment are compiled both
// ways and the loader picks one for the processor it runs on (GNU indirect functions), so the
// program still runs on any x86-64. The attribute goes on the definitions only: callers in
// other files call the dispatching symbol.
#if defined(__x86_64__) && defined(__linux__) && defined(__ELF__) && !defined(__POPCNT__)
#define LUMORECO_BIT_COUNTING_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define LUMORECO_BIT_COUNTING_CLONES
#endif

namespace lumoreco::server::matching {

struct AlignedErrors {
    size_t overlapWords = 0;  // query words that have a reference word at this alignment
    size_t bitErrors = 0;     // differing bits over those words

    // 1.0 when there is no overlap, so an empty alignment never looks like a match.
    double Rate() const;
};

// The query positions i in [first, last) whose partner i + offset lies inside the reference;
// empty (first >= last) when the two do not overlap at this alignment.
struct AlignedSpan {
    int64_t first = 0;
    int64_t last = 0;
};
AlignedSpan OverlapAt(size_t queryCount, size_t referenceCount, int64_t offset);

// Query word i is compared with reference word i + offset, wherever both exist.
AlignedErrors CompareAligned(const uint32_t* query, size_t queryCount, const uint32_t* reference,
                             size_t referenceCount, int64_t offset);

}  // namespace lumoreco::server::matching

#endif
