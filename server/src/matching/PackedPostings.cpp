/*
 * Chooses the split of positions that makes an index part smallest, and writes its buckets in that
 * split. All writing here is by OR, so a bucket can share a word with its neighbours, and its bits
 * must be zero beforehand.
 */
#include "matching/PackedPostings.h"

namespace lumoreco::server::matching {

PostingPacking PostingPacking::Of(unsigned lowBits, uint64_t words) {
    PostingPacking p;
    p.lowBits = lowBits;
    p.maxHigh = words == 0 ? 0 : (words - 1) >> lowBits;
    return p;
}

PostingPacking PostingPacking::For(uint64_t words, uint64_t postings, uint64_t buckets) {
    // Starts from 32 low bits; another split replaces the best so far only when strictly smaller,
    // so a tie keeps the one found first.
    PostingPacking best = Of(32, words);
    for (unsigned bits = 0; bits < 32; ++bits) {
        const PostingPacking p = Of(bits, words);
        if (p.BucketBit(buckets, postings) < best.BucketBit(buckets, postings)) best = p;
    }
    return best;
}

namespace {

void OrBits(uint64_t* words, uint64_t bit, uint64_t value) {
    const unsigned shift = bit & 63;
    words[bit >> 6] |= value << shift;
    // At shift 0 the value fits the first word, and a shift by 64 would be undefined.
    if (shift != 0) words[(bit >> 6) + 1] |= value >> (64 - shift);
}

}  // namespace

void PackBucket(uint64_t* words, uint64_t firstWord, const PostingPacking& packing, uint64_t bucketBit,
                const uint32_t* positions, uint32_t n) {
    uint64_t* const base = words - firstWord;
    const uint64_t lowsAt = bucketBit + n + packing.maxHigh;
    const uint64_t lowMask = (uint64_t{1} << packing.lowBits) - 1;
    for (uint32_t i = 0; i < n; ++i) {
        // With lowBits 4, position 37 at i = 1 has high part 2 and so sets bit 3 of the run; its
        // low part is 5.
        const uint64_t one = bucketBit + (uint64_t{positions[i]} >> packing.lowBits) + i;
        base[one >> 6] |= uint64_t{1} << (one & 63);
        if (packing.lowBits != 0)
            OrBits(base, lowsAt + uint64_t{i} * packing.lowBits, positions[i] & lowMask);
    }
}

void OrWordsShared(uint64_t* to, const uint64_t* from, uint64_t count) {
    if (count == 0) return;
    __atomic_fetch_or(&to[0], from[0], __ATOMIC_RELAXED);
    for (uint64_t k = 1; k + 1 < count; ++k) to[k] |= from[k];
    if (count > 1) __atomic_fetch_or(&to[count - 1], from[count - 1], __ATOMIC_RELAXED);
}

}  // namespace lumoreco::server::matching
