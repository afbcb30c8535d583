// A fast 64-bit hash of bytes, and what is built on it: the digest of one song's fingerprint that
// the catalogue keeps for the index (CatalogueStore::State), and the checksums of the index
// file's sections. Not for secrets: it detects accidents and stale copies, not forgeries.
//
// Ranges are hashed in blocks of kHashBlockBytes, each on its own and seeded with its place, then
// added up, so that a section is hashed on several threads alike and in any order.
#ifndef LUMORECO_SERVER_MATCHING_CONTENT_HASH_H
#define LUMORECO_SERVER_MATCHING_CONTENT_HASH_H

#include <cstddef>
#include <cstdint>

namespace lumoreco::server::matching {

constexpr size_t kHashBlockBytes = size_t{4} << 20;

// The hash of bytes [data, data + bytes) with seed.
uint64_t HashBytes(const void* data, size_t bytes, uint64_t seed);

// The hash of one block of a range: block k of a range starts at byte k * kHashBlockBytes.
inline uint64_t HashBlock(const void* data, size_t bytes, uint64_t block) {
    return HashBytes(data, bytes, 0x9E3779B97F4A7C15ULL * (block + 1));
}

// A range's checksum is the sum of its blocks' hashes (HashBlock); this is it for a range held
// whole in memory.
uint64_t ChecksumRange(const void* data, size_t bytes);

// What a song's fingerprint contributes to the catalogue's digest, which is the exclusive or of
// every song's: a song's fingerprint changed, removed or given to another song changes it, the
// order of songs does not. Never 0, so a row whose digest was never computed stands out.
uint64_t FingerprintDigest(uint32_t songId, const uint32_t* words, size_t count);

}  // namespace lumoreco::server::matching

#endif
