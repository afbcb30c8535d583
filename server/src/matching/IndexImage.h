// A complete index file, checked in three steps. Open checks what is small: the header against
// its checksum, every section inside the file, the songs' table and the songs' sums against their
// checksums, song starts that never go back and end at the part's words. Load reads what lookups
// read at random, the buckets and the postings, into private memory of large pages (they miss
// far less in the address translation there than in the file's pages), checking them against
// their checksums and bucket starts that never go back and end at the part's postings; no lookup
// may run before it. A song's words are read from the file when a lookup scores it and checked
// against its sum then, every time, so lookups never depend on the third step, CheckWords, which
// reads every song's words against its sum to find a damaged file at once rather than song by
// song. A posting is also checked where it is used (FingerprintIndex), so that no file can make a
// lookup read outside the index.
//
// So opening costs the header and the songs' tables whatever the size, a server can answer what
// needs no lookup while Load runs beside it, and lookups while CheckWords does.
#ifndef LUMORECO_SERVER_MATCHING_INDEX_IMAGE_H
#define LUMORECO_SERVER_MATCHING_INDEX_IMAGE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "matching/IndexLayout.h"
#include "matching/MappedFile.h"
#include "matching/MatcherParams.h"
#include "matching/PackedPostings.h"

namespace lumoreco::server::matching {

struct IndexPart {
    uint64_t firstSong = 0;
    uint64_t songCount = 0;
    uint64_t wordCount = 0;
    uint64_t postingCount = 0;
    unsigned keyBits = 0;
    uint64_t wordsAt = 0;               // in the file; read with IndexImage::ReadWords
    const uint32_t* ids = nullptr;      // songCount
    const uint32_t* starts = nullptr;   // songCount + 1
    const uint64_t* sums = nullptr;     // songCount: SongWordsSum of each song's words
    const uint32_t* buckets = nullptr;  // 2^keyBits + 1
    PostingPacking packing;
    const uint8_t* postings = nullptr;  // packed (PackedPostings.h)

    // The postings of bucket key, which are [first, last) of the part (buckets[key] and
    // buckets[key + 1]), word positions in ascending order, to visit(uint64_t position). A
    // position at or beyond wordCount can only come from a damaged file.
    template <typename Visit>
    void ForEachPosting(uint32_t key, uint32_t first, uint32_t last, Visit&& visit) const {
        ForEachPacked(postings, packing, packing.BucketBit(key, first), last - first, visit);
    }
    // The byte where the packed bucket key begins, given its first posting: for asking the
    // memory for a bucket ahead of its walk (the bucket ends where bucket key + 1 begins).
    const uint8_t* BucketByte(uint32_t key, uint32_t first) const {
        return postings + packing.BucketBit(key, first) / 8;
    }
};

// ChecksumRange (ContentHash.h) of [offset, offset + bytes) of a file, read on `threads` threads;
// cancel (when set) stops it early with a sum of no meaning.
uint64_t ChecksumFileRange(int fd, uint64_t offset, uint64_t bytes, size_t threads, const std::string& name,
                           const std::atomic<bool>* cancel = nullptr);

// The header's checksum: of the first kIndexHeaderBytes with the checksum's own field 0.
uint64_t HeaderChecksum(const uint8_t* header);

// What the contents of an index depend on: the format, the build settings and which songs of
// the catalogue it holds (IndexStorage::subset). An index of other settings or songs is not used.
uint64_t IndexSettingsTag(const MatcherParams& params, uint64_t subset = 0);

class IndexImage {
public:
    IndexImage() = default;

    // Maps the file behind fd and checks what Open checks (above); throws IndexFileError, naming
    // name, when it is not a complete index of this format.
    static IndexImage Open(FileDescriptor fd, const std::string& name);

    // Reads the buckets and postings into memory on `threads` threads, checked against their
    // checksums unless trusted (the caller wrote the file just now); throws IndexFileError when
    // they do not match. A private file (one in memory that nobody else opens) gives back the
    // memory of what was copied. Once it has passed, Loaded() holds and lookups may run.
    // Set, cancel stops it within milliseconds (IndexBuildCancelled).
    void Load(size_t threads, bool trusted = false, bool privateFile = false,
              const std::atomic<bool>* cancel = nullptr);
    bool Loaded() const { return loaded_; }

    // Every song's words against its sum, on `threads` threads; throws IndexFileError at the
    // first that differs, IndexBuildCancelled once cancel is set. Lookups may run beside it.
    void CheckWords(size_t threads, const std::atomic<bool>* cancel = nullptr) const;

    const IndexFileHeader& Header() const { return *reinterpret_cast<const IndexFileHeader*>(map_.Data()); }
    const std::vector<IndexPart>& Parts() const { return parts_; }

    // Words [first, first + count) of a part into out, which must be one song's (from its start
    // to the next); throws IndexFileError when they are not, or do not match the song's sum. The
    // words are read from the file rather than through the mapping: the system maps a whole
    // neighbourhood of cached pages on every touch, which would make most of the words resident
    // although a lookup reads a few songs.
    void ReadWords(const IndexPart& part, uint64_t first, size_t count, uint32_t* out) const;
    bool Empty() const { return map_.Data() == nullptr; }

private:
    // Every song's words against its sum; throws IndexFileError at the first that differs.
    void CheckPartWords(const IndexPart& part, size_t threads, const std::atomic<bool>* cancel) const;

    FileDescriptor fd_;
    std::string name_;
    Mapping map_;
    LargePageMemory lookupData_;  // every part's buckets and postings, once loaded
    std::vector<IndexPart> parts_;
    bool loaded_ = false;
};

}  // namespace lumoreco::server::matching

#endif
