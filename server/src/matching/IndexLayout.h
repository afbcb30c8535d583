// The matcher's index as one file: written once by IndexBuilder, then mapped read-only by
// FingerprintIndex. The same bytes serve as the in-memory index (an anonymous file) and as the
// snapshot that lets a server start without reading every fingerprint again.
//
//   [IndexFileHeader][IndexPartHeader x partCount]   the first kIndexHeaderBytes
//   then, for every part, page-aligned sections where its header says:
//     words     every song's words back to back (u32)
//     songs     ids (u32 x songCount), then word starts (u32 x songCount + 1)
//     buckets   posting starts (u32 x 2^keyBits + 1): bucket k holds postings [b[k], b[k+1])
//     postings  word positions within the part, each under the key of the word it names,
//               packed bucket by bucket (PackedPostings.h)
//     sums      every song's HashBytes of its words (u64 x songCount), seeded with its slot
//
// A part holds fewer than 2^32 words, so a posting is a word position below 2^32; a catalogue
// beyond that (about 4.5 million songs) gets more parts, each voted on alone. Values are in
// this machine's byte order: the file is a cache of the catalogue, rebuilt whenever its header
// does not match (another machine's file fails the magic).
//
// The header records what the index was built from (the catalogue's identity, change counter
// and digest: IndexSource) and carries a checksum of its own; every section but the words has a
// checksum (ChecksumRange, ContentHash.h) in its part's header, and each song's words are
// checked against their sum whenever they are read. The header, the songs' table and the sums
// are checked when the file is opened, the buckets and postings as they are read into memory
// before the first lookup (IndexImage::Verify).
#ifndef LUMORECO_SERVER_MATCHING_INDEX_LAYOUT_H
#define LUMORECO_SERVER_MATCHING_INDEX_LAYOUT_H

#include <cstddef>
#include <cstdint>

#include "matching/ContentHash.h"

namespace lumoreco::server::matching {

constexpr uint64_t kIndexMagic = 0x31305844494F434CULL;  // "LCOIDX01" read as little-endian
constexpr uint32_t kIndexFormatVersion = 3;
constexpr size_t kIndexHeaderBytes = 4096;
constexpr size_t kIndexSectionAlign = 4096;

// Words of one part, at most: a vote adds up to kMaxWordsPerQuery to a position and must stay
// within 32 bits.
constexpr uint64_t kMaxPartWords = (uint64_t{1} << 32) - 8192;

// What an index was built from: the catalogue's state (CatalogueState) when its songs were read.
// An index is used only for the catalogue state it records.
struct IndexSource {
    uint64_t identity = 0;
    int64_t changeStamp = -1;  // -1: no catalogue, never used again
    uint64_t digest = 0;
};

struct IndexFileHeader {
    uint64_t magic;
    uint32_t version;
    uint32_t partCount;
    int64_t changeStamp;   // the catalogue's change counter the index was built from; -1: none
    uint64_t settingsTag;  // the build settings the contents depend on (IndexSettingsTag)
    uint64_t songCount;
    uint64_t fileBytes;
    uint64_t catalogueIdentity;
    uint64_t catalogueDigest;
    // Of the first kIndexHeaderBytes of the file with this field 0.
    uint64_t headerChecksum;
    uint8_t reserved[56];
};
static_assert(sizeof(IndexFileHeader) == 128, "fixed file layout");

struct IndexPartHeader {
    uint64_t firstSong;  // the slot of the part's first song
    uint64_t songCount;
    uint64_t wordCount;
    uint64_t postingCount;
    uint32_t keyBits;
    uint32_t lowBits;  // of each packed posting (PostingPacking)
    uint64_t wordsAt;  // file offsets of the sections
    uint64_t songsAt;
    uint64_t bucketsAt;
    uint64_t postingsAt;
    uint64_t sumsAt;
    // ChecksumRange of each section: the songs' ids and starts together, the bucket starts, the
    // postings, the songs' sums.
    uint64_t songsChecksum;
    uint64_t bucketsChecksum;
    uint64_t postingsChecksum;
    uint64_t sumsChecksum;
    uint64_t postingsBytes;  // the packed postings' section, its padding included
};
static_assert(sizeof(IndexPartHeader) == 120, "fixed file layout");
static_assert(offsetof(IndexPartHeader, lowBits) == 36 && offsetof(IndexPartHeader, postingsBytes) == 112,
              "fixed file layout");

constexpr size_t kMaxIndexParts = (kIndexHeaderBytes - sizeof(IndexFileHeader)) / sizeof(IndexPartHeader);

// The sum of one song's words as the sums section holds it; slot counts from the part's first.
inline uint64_t SongWordsSum(const uint32_t* words, size_t count, uint64_t slot) {
    return HashBytes(words, count * sizeof(uint32_t), 0xA0761D6478BD642FULL ^ slot);
}

constexpr uint64_t AlignSection(uint64_t bytes) {
    return (bytes + kIndexSectionAlign - 1) / kIndexSectionAlign * kIndexSectionAlign;
}

}  // namespace lumoreco::server::matching

#endif
