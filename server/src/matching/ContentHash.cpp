/*
 * Hashes bytes to 64 bits, and builds a range's checksum and a song's digest on that one hash.
 * HashBytes feeds stripes of 32 bytes to four accumulators, folds them into one value, then mixes
 * in the length, the remaining bytes and a last scramble. The functions keep no state, so threads
 * may call them at once. Changing a constant or a step makes values stored earlier stop matching.
 */
#include "matching/ContentHash.h"

#include <cstring>

namespace lumoreco::server::matching {

namespace {

// The primes and rounds of a well-known multiply-rotate design: four independent lanes of
// 8 bytes keep a core's multipliers busy, so a block is hashed at the speed memory delivers it.
constexpr uint64_t kP1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kP3 = 0x165667B19E3779F9ULL;
constexpr uint64_t kP4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t kP5 = 0x27D4EB2F165667C5ULL;

uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

uint64_t Round(uint64_t acc, uint64_t lane) {
    acc += lane * kP2;
    acc = Rotl(acc, 31);
    return acc * kP1;
}

uint64_t Merge(uint64_t acc, uint64_t lane) {
    acc ^= Round(0, lane);
    return acc * kP1 + kP4;
}

// The copy lets p sit at any address, where reading through a cast pointer would need alignment.
// The value follows the machine's byte order.
uint64_t Load64(const uint8_t* p) {
    uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t Finish(uint64_t h) {
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
}

}  // namespace

// Seventy bytes take two stripes of 32, no step of eight and six single bytes.
uint64_t HashBytes(const void* data, size_t bytes, uint64_t seed) {
    const auto* p = static_cast<const uint8_t*>(data);
    const uint8_t* const end = p + bytes;
    uint64_t h = 0;
    if (bytes >= 32) {
        uint64_t a = seed + kP1 + kP2;
        uint64_t b = seed + kP2;
        uint64_t c = seed;
        uint64_t d = seed - kP1;
        for (; end - p >= 32; p += 32) {
            a = Round(a, Load64(p));
            b = Round(b, Load64(p + 8));
            c = Round(c, Load64(p + 16));
            d = Round(d, Load64(p + 24));
        }
        h = Rotl(a, 1) + Rotl(b, 7) + Rotl(c, 12) + Rotl(d, 18);
        h = Merge(Merge(Merge(Merge(h, a), b), c), d);
    } else {
        h = seed + kP5;
    }
    h += static_cast<uint64_t>(bytes);
    for (; end - p >= 8; p += 8) h = Rotl(h ^ Round(0, Load64(p)), 27) * kP1 + kP4;
    for (; p < end; ++p) h = Rotl(h ^ (uint64_t{*p} * kP5), 11) * kP1;
    return Finish(h);
}

uint64_t ChecksumRange(const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t sum = 0;
    // The test on block lets an empty range through once, so it yields the hash of an empty block.
    // A range of 9 MiB adds up blocks of 4, 4 and 1 MiB.
    for (size_t at = 0, block = 0; at < bytes || block == 0; at += kHashBlockBytes, ++block) {
        const size_t n = bytes - at < kHashBlockBytes ? bytes - at : kHashBlockBytes;
        sum += HashBlock(p + at, n, block);
        if (n < kHashBlockBytes) break;
    }
    return sum;
}

uint64_t FingerprintDigest(uint32_t songId, const uint32_t* words, size_t count) {
    const uint64_t h = HashBytes(words, count * sizeof(uint32_t), 0xD1B54A32D192ED03ULL ^ songId);
    return h != 0 ? h : 1;
}

}  // namespace lumoreco::server::matching
