// Writes an index file (IndexLayout.h) from songs given one at a time. Each song's words go to
// the file as they come, so the builder never holds the catalogue in memory: what it keeps is
// 16 bytes a song and, while it finishes a part, the part's bucket table twice and a window of
// its postings. Finishing counts
// the keys of every part, chooses the key width and places the postings, on several threads.
#ifndef LUMORECO_SERVER_MATCHING_INDEX_BUILDER_H
#define LUMORECO_SERVER_MATCHING_INDEX_BUILDER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "matching/IndexLayout.h"
#include "matching/MappedFile.h"
#include "matching/MatcherParams.h"

namespace lumoreco::server::matching {

// A build given up because IndexStorage::cancel was set: the program is stopping.
class IndexBuildCancelled : public std::runtime_error {
public:
    IndexBuildCancelled() : std::runtime_error("the index build was cancelled") {}
};

struct IndexStorage {
    // Where the index is kept: empty for an anonymous file in memory; otherwise the file is
    // written beside this name, created anew for this build alone (never through a link, never
    // over a file that is there, readable by its owner only), and renamed to it once complete,
    // so a reader never sees half.
    std::string file;
    IndexSource source;  // recorded in the header
    size_t threads = 1;  // for finishing
    // Once set (by another thread), Add and Finish throw IndexBuildCancelled at their next
    // check, which comes within milliseconds.
    const std::atomic<bool>* cancel = nullptr;
    // Which songs of the catalogue the index holds: 0 all of them, K + 1 partition K's.
    uint64_t subset = 0;
    uint64_t maxPartWords = kMaxPartWords;  // smaller only to test parts
};

// Removes what builds of index file that were killed left beside it (regular files named as
// IndexBuilder names its temporary files, of processes that no longer run); links and anything
// else are left alone. Returns how many were removed.
size_t RemoveLeftoverIndexFiles(const std::string& file);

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
    size_t Threads() const { return storage_.threads; }

private:
    struct OpenPart {
        IndexPartHeader header{};
        std::vector<uint32_t> ids;
        std::vector<uint32_t> starts;  // one per song, the end added on finishing
        std::vector<uint64_t> sums;    // SongWordsSum of each song
        uint64_t voting = 0;           // words that vote (VotingWord), of every song
    };
    void Flush();
    void FinishPart(OpenPart& part, uint64_t& fileEnd);
    void ThrowIfCancelled() const;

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
