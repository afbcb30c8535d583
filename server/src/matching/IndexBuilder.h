// Writes an index file (IndexLayout.h) from songs given one at a time. Each song's words go to
// the file as they come, so the builder never holds the catalogue in memory: what it keeps is
// 8 bytes a song and, while it finishes a part, the part's bucket table twice. Finishing counts
// the keys of every part, chooses the key width and places the postings, on several threads.
#ifndef LUMORECO_SERVER_MATCHING_INDEX_BUILDER_H
#define LUMORECO_SERVER_MATCHING_INDEX_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "matching/IndexLayout.h"
#include "matching/MappedFile.h"
#include "matching/MatcherParams.h"

namespace lumoreco::server::matching {

struct IndexStorage {
    // Where the index is kept: empty for an anonymous file in memory; otherwise the file is
    // written beside this name and renamed to it once complete, so a reader never sees half.
    std::string file;
    int64_t changeStamp = -1;  // recorded in the header, see IndexFileHeader
    size_t threads = 1;        // for finishing
    // Which songs of the catalogue the index holds: 0 all of them, K + 1 partition K's.
    uint64_t subset = 0;
    uint64_t maxPartWords = kMaxPartWords;  // smaller only to test parts
};

// The key width for a part of this many postings (see MatcherParams::bucketPostings).
unsigned ChooseKeyBits(uint64_t postings, const MatcherParams& params);

class IndexBuilder {
public:
    IndexBuilder(const MatcherParams& params, IndexStorage storage);
    ~IndexBuilder();
    IndexBuilder(const IndexBuilder&) = delete;
    IndexBuilder& operator=(const IndexBuilder&) = delete;

    // Adds one song's words (already cut and checked by the caller).
    void Add(uint32_t songId, const uint32_t* words, size_t count);

    // Completes the file and hands it over, open. Throws IndexFileError.
    FileDescriptor Finish();

    const std::string& Name() const { return name_; }
    bool InMemory() const { return storage_.file.empty(); }

private:
    struct OpenPart {
        IndexPartHeader header{};
        std::vector<uint32_t> ids;
        std::vector<uint32_t> starts;  // one per song, the end added on finishing
    };
    void Flush();
    void FinishPart(OpenPart& part, uint64_t& fileEnd);

    MatcherParams params_;
    IndexStorage storage_;
    std::string name_;      // what messages call the file
    std::string tempPath_;  // for a named file: where it is written before the rename
    FileDescriptor fd_;
    uint64_t written_ = 0;  // file bytes written so far
    std::vector<uint32_t> buffer_;
    std::vector<OpenPart> parts_;
    uint64_t songCount_ = 0;
};

}  // namespace lumoreco::server::matching

#endif
