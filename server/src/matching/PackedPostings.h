// The postings of one index part, packed. A bucket's postings are word positions in ascending
// order; each is split into a low part of lowBits bits, stored as it is, and a high part, the
// rest, stored as the gaps between the high parts in unary: posting i of the bucket sets bit
// high_i + i of the bucket's unary run, which is n + maxHigh bits long for n postings. A bucket
// of n postings therefore takes n * (lowBits + 1) + maxHigh bits: its place follows from its key
// and the index of its first posting (the bucket starts), and the packed postings need no table
// of their own.
//
// Every posting costs lowBits + 1 bits and every bucket maxHigh more; lowBits is chosen per part
// to make the sum least, which lands near log2(words / postings per bucket) + 2 bits a posting:
// about 27 of the 32 a plain position takes at a million songs. Decoding a bucket is a scan of
// one or two 64-bit words for its unary run and one unaligned load per posting for its low part;
// the bucket's bits are contiguous, so a probe touches the same cache lines as before, fewer.
//
// The section is an array of 64-bit words (this machine's byte order, like the rest of the
// file) followed by one word of padding, so that reading 64 bits at any bit of the section stays
// inside it. A damaged section can give wrong positions (the walk ignores those beyond the
// part's words) but never a read outside it: the scan of a unary run stops at the run's end.
#ifndef LUMORECO_SERVER_MATCHING_PACKED_POSTINGS_H
#define LUMORECO_SERVER_MATCHING_PACKED_POSTINGS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lumoreco::server::matching {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "bit streams are read as little-endian words");

struct PostingPacking {
    unsigned lowBits = 0;
    uint64_t maxHigh = 0;  // the largest high part a position of the part can have

    // The packing that takes the fewest bits for `postings` positions below `words` in `buckets`
    // buckets.
    static PostingPacking For(uint64_t words, uint64_t postings, uint64_t buckets);
    static PostingPacking Of(unsigned lowBits, uint64_t words);

    // The bit at which bucket `key` begins, given the index of its first posting.
    uint64_t BucketBit(uint64_t key, uint64_t firstPosting) const {
        return firstPosting * (lowBits + 1) + key * maxHigh;
    }
    // The section's size in bytes, padding included.
    uint64_t SectionBytes(uint64_t postings, uint64_t buckets) const {
        return (BucketBit(buckets, postings) + 63) / 64 * 8 + 8;
    }
};

// 64 bits of a section from bit `bit` on; the top (bit % 8) of them are not the section's.
inline uint64_t LoadBits(const uint8_t* section, uint64_t bit) {
    uint64_t v = 0;
    std::memcpy(&v, section + (bit >> 3), sizeof v);
    return v >> (bit & 7);
}

// Calls visit(position) for each of the n postings of the bucket at bucketBit, in ascending order.
// The ones of the unary run are taken from 56-bit windows lowest first (each clears the lowest
// set bit, a chain of one instruction a posting); the i-th one at bit b of the run is a high
// part of b - i.
template <typename Visit>
inline void ForEachPacked(const uint8_t* section, const PostingPacking& packing, uint64_t bucketBit,
                          uint32_t n, Visit&& visit) {
    constexpr uint64_t kWindow = 56;  // bits of LoadBits that are always the section's
    constexpr uint64_t kWindowMask = (uint64_t{1} << kWindow) - 1;
    const uint64_t runBits = n + packing.maxHigh;
    const unsigned lowBits = packing.lowBits;
    const uint64_t lowMask = (uint64_t{1} << lowBits) - 1;
    const uint64_t lowsAt = bucketBit + runBits;
    uint64_t windowAt = 0;  // of the run, where the window begins
    uint64_t window = LoadBits(section, bucketBit) & kWindowMask;
    for (uint32_t i = 0; i < n; ++i) {
        while (window == 0) {
            windowAt += kWindow;
            if (windowAt >= runBits) return;  // fewer ones than postings: a damaged section
            window = LoadBits(section, bucketBit + windowAt) & kWindowMask;
        }
        const uint64_t one = windowAt + static_cast<unsigned>(__builtin_ctzll(window));
        window &= window - 1;
        if (one >= runBits) return;
        const uint64_t low = LoadBits(section, lowsAt + uint64_t{i} * lowBits) & lowMask;
        visit(((one - i) << lowBits) | low);
    }
}

// Packs the n ascending positions of the bucket at bucketBit into words, which hold the
// section's words from firstWord on and are zero where the bucket goes.
void PackBucket(uint64_t* words, uint64_t firstWord, const PostingPacking& packing, uint64_t bucketBit,
                const uint32_t* positions, uint32_t n);

// Ors count words into to, the first and the last with atomic operations: threads that packed
// neighbouring ranges of buckets apart share at most those two words.
void OrWordsShared(uint64_t* to, const uint64_t* from, uint64_t count);

}  // namespace lumoreco::server::matching

#endif
