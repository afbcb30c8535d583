// A complete index file, checked: every section lies inside the file, bucket starts never go
// back and end at the part's postings, song starts never go back and end at the part's words. A
// posting is checked where it is used (FingerprintIndex), so a damaged file can give wrong votes
// but never a read outside the index.
//
// What lookups read at random, the buckets and the postings, is read into private memory of
// large pages; the songs' table is mapped; the words are read from the file per candidate.
#ifndef LUMORECO_SERVER_MATCHING_INDEX_IMAGE_H
#define LUMORECO_SERVER_MATCHING_INDEX_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "matching/IndexLayout.h"
#include "matching/MappedFile.h"
#include "matching/MatcherParams.h"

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
    const uint32_t* buckets = nullptr;  // 2^keyBits + 1
    const uint32_t* postings = nullptr;
};

// What the contents of an index depend on: the format, the build settings and which songs of
// the catalogue it holds (IndexStorage::subset). An index of other settings or songs is not used.
uint64_t IndexSettingsTag(const MatcherParams& params, uint64_t subset = 0);

class IndexImage {
public:
    IndexImage() = default;

    // Maps the file behind fd and reads its buckets and postings into memory of large pages;
    // throws IndexFileError, naming name, when it is not a complete index of this format. A
    // private file (one in memory that nobody else opens) gives back the memory of what was
    // copied.
    static IndexImage Open(FileDescriptor fd, const std::string& name, bool privateFile = false);

    const IndexFileHeader& Header() const { return *reinterpret_cast<const IndexFileHeader*>(map_.Data()); }
    const std::vector<IndexPart>& Parts() const { return parts_; }

    // Words [first, first + count) of a part into out. The words are read from the file rather
    // than through the mapping: the system maps a whole neighbourhood of cached pages on every
    // touch, which would make most of the words resident although a lookup reads a few songs.
    void ReadWords(const IndexPart& part, uint64_t first, size_t count, uint32_t* out) const;
    bool Empty() const { return map_.Data() == nullptr; }

private:
    FileDescriptor fd_;
    std::string name_;
    Mapping map_;
    LargePageMemory lookupData_;  // every part's buckets and postings
    std::vector<IndexPart> parts_;
};

}  // namespace lumoreco::server::matching

#endif
