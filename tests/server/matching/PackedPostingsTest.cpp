// Packed postings: every bucket reads back as the positions packed into it, whatever the width
// of the low parts, the gaps between positions and the way threads split the buckets, and a
// damaged section never makes a bucket read outside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "matching/PackedPostings.h"

namespace lumoreco::server::matching {
namespace {

struct Buckets {
    std::vector<uint32_t> starts;  // bucket k holds positions[starts[k], starts[k + 1])
    std::vector<uint32_t> positions;
};

// count buckets of about perBucket positions below words, ascending within each; some empty.
Buckets RandomBuckets(uint64_t words, size_t count, size_t perBucket, unsigned seed) {
    std::mt19937_64 rng(seed);
    Buckets b;
    std::uniform_int_distribution<uint64_t> position(0, words - 1);
    std::uniform_int_distribution<size_t> size(0, 2 * perBucket);
    for (size_t k = 0; k < count; ++k) {
        b.starts.push_back(static_cast<uint32_t>(b.positions.size()));
        std::vector<uint32_t> bucket;
        const size_t n = k % 5 == 3 ? 0 : size(rng);
        for (size_t j = 0; j < n; ++j) bucket.push_back(static_cast<uint32_t>(position(rng)));
        if (k == 1) bucket = {0, static_cast<uint32_t>(words - 1)};  // both ends of the part
        std::sort(bucket.begin(), bucket.end());
        bucket.erase(std::unique(bucket.begin(), bucket.end()), bucket.end());
        b.positions.insert(b.positions.end(), bucket.begin(), bucket.end());
    }
    b.starts.push_back(static_cast<uint32_t>(b.positions.size()));
    return b;
}

// Packs the buckets as the index builder does: in ranges of `range` buckets, each into words of
// its own, or-ed into the section.
std::vector<uint64_t> Pack(const Buckets& b, const PostingPacking& p, size_t range) {
    const size_t buckets = b.starts.size() - 1;
    std::vector<uint64_t> section(p.SectionBytes(b.positions.size(), buckets) / 8);
    for (size_t a = 0; a < buckets; a += range) {
        const size_t e = std::min(buckets, a + range);
        const uint64_t bitA = p.BucketBit(a, b.starts[a]), bitB = p.BucketBit(e, b.starts[e]);
        if (bitA == bitB) continue;
        const uint64_t first = bitA >> 6, last = (bitB - 1) >> 6;
        std::vector<uint64_t> own(last - first + 2);
        for (size_t k = a; k < e; ++k)
            PackBucket(own.data(), first, p, p.BucketBit(k, b.starts[k]), b.positions.data() + b.starts[k],
                       b.starts[k + 1] - b.starts[k]);
        OrWordsShared(section.data() + first, own.data(), last - first + 1);
    }
    return section;
}

std::vector<uint64_t> Read(const std::vector<uint64_t>& section, const PostingPacking& p, const Buckets& b,
                           size_t k) {
    std::vector<uint64_t> out;
    ForEachPacked(reinterpret_cast<const uint8_t*>(section.data()), p, p.BucketBit(k, b.starts[k]),
                  b.starts[k + 1] - b.starts[k], [&](uint64_t at) { out.push_back(at); });
    return out;
}

TEST(PackedPostings, EveryBucketReadsBackAsPacked) {
    struct Case {
        const char* name;
        uint64_t words;
        size_t buckets, perBucket;
        int lowBits;  // -1: the packing For chooses
    } cases[] = {
        {"a million songs' proportions", uint64_t{1} << 24, 1 << 12, 6, -1},
        {"crowded buckets", 1 << 20, 64, 600, -1},
        {"no low bits: long unary runs", 5000, 200, 3, 0},
        {"few low bits: runs beyond one load", 1 << 20, 100, 4, 2},
        {"whole positions as low bits", uint64_t{1} << 32, 300, 3, 32},
        {"a part of nearly 2^32 words", (uint64_t{1} << 32) - 8192, 1 << 10, 8, -1},
        {"one word", 1, 10, 1, -1},
    };
    for (const auto& c : cases) {
        const Buckets b = RandomBuckets(c.words, c.buckets, c.perBucket, 11);
        const PostingPacking p = c.lowBits < 0
                                     ? PostingPacking::For(c.words, b.positions.size(), c.buckets)
                                     : PostingPacking::Of(static_cast<unsigned>(c.lowBits), c.words);
        for (const size_t range : {size_t{1}, size_t{7}, c.buckets}) {
            const std::vector<uint64_t> section = Pack(b, p, range);
            for (size_t k = 0; k < c.buckets; ++k) {
                const std::vector<uint64_t> expected(b.positions.begin() + b.starts[k],
                                                     b.positions.begin() + b.starts[k + 1]);
                ASSERT_EQ(Read(section, p, b, k), expected)
                    << c.name << ", bucket " << k << ", range " << range;
            }
        }
    }
}

TEST(PackedPostings, TheChosenWidthTakesFewerBitsThanPlainPositions) {
    // A million songs of 947 words, 2^25 buckets: about 27 bits a posting with the buckets' runs.
    const uint64_t words = 947000000, postings = 900000000, buckets = uint64_t{1} << 25;
    const PostingPacking p = PostingPacking::For(words, postings, buckets);
    const double bitsPerPosting = static_cast<double>(p.BucketBit(buckets, postings)) / postings;
    EXPECT_LT(bitsPerPosting, 28.0);
    EXPECT_GT(bitsPerPosting, 26.0);
}

TEST(PackedPostings, ADamagedSectionReadsNoFurtherThanItsBucket) {
    const Buckets b = RandomBuckets(1 << 16, 40, 8, 3);
    const PostingPacking p = PostingPacking::For(1 << 16, b.positions.size(), 40);
    std::vector<uint64_t> section = Pack(b, p, 40);
    // No ones left at all: every bucket's run is read to its end and gives fewer positions.
    std::vector<uint64_t> zeros(section.size(), 0);
    // Every bit set: runs end early, low parts are all ones.
    std::vector<uint64_t> ones(section.size(), ~uint64_t{0});
    for (const auto* damaged : {&zeros, &ones}) {
        for (size_t k = 0; k < 40; ++k) {
            const auto read = Read(*damaged, p, b, k);
            EXPECT_LE(read.size(), size_t{b.starts[k + 1] - b.starts[k]});
        }
    }
}

}  // namespace
}  // namespace lumoreco::server::matching
