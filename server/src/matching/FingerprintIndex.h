// The fingerprint matcher: an inverted index from the top bits of every catalogue word to where
// that word occurs, offset voting over the query's words, then the bit error rate over the
// aligned overlap of the best-voted candidates.
//
// Life cycle: Add every song, Freeze once, then Match from any number of threads. A frozen
// index is never changed; the server builds a new one when the catalogue changes.
#ifndef LUMORECO_SERVER_MATCHING_FINGERPRINT_INDEX_H
#define LUMORECO_SERVER_MATCHING_FINGERPRINT_INDEX_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "matching/MatcherParams.h"

namespace lumoreco::server::matching {

struct MatchResult {
    bool matched = false;
    uint32_t songId = 0;        // the caller's identifier, as given to Add
    int32_t offset = 0;         // query word i lines up with catalogue word i + offset
    double bitErrorRate = 1.0;  // of the best candidate, also when it did not match
    size_t overlapWords = 0;
    uint32_t votes = 0;
};

class FingerprintIndex {
public:
    // Limits of the packed postings: song slots and word positions per song.
    static constexpr size_t kMaxSongs = size_t{1} << 20;
    static constexpr size_t kMaxWordsPerSong = size_t{1} << 12;

    explicit FingerprintIndex(MatcherParams params = {});

    // Adds one song's fingerprint; words behind kMaxWordsPerSong are not indexed. false (and
    // nothing added) when the index is frozen, full, or the fingerprint is empty or carries too
    // little information (InformationRule.h).
    bool Add(uint32_t songId, std::vector<uint32_t> words);

    // Sorts the postings; Match is valid from here on.
    void Freeze();

    // Matches a query fingerprint. Trailing zero words (the padding of a short file) are not
    // part of the query; a query of zero words only, or one that carries too little
    // information, never matches.
    MatchResult Match(const uint32_t* words, size_t count) const;

    size_t SongCount() const { return songs_.size(); }
    size_t PostingCount() const { return postings_.size(); }
    const MatcherParams& Params() const { return params_; }

private:
    struct Song {
        uint32_t id;
        std::vector<uint32_t> words;
    };

    uint32_t KeyOf(uint32_t word) const { return word >> (32 - params_.keyBits); }

    // One vote over keys of the top `bits` bits (at most keyBits), optionally also probing every
    // key one bit away, then the bit error rate of the best-voted candidates.
    MatchResult VoteAndScore(const uint32_t* words, size_t count, unsigned bits,
                             bool flipProbes) const;

    MatcherParams params_;
    std::vector<Song> songs_;
    // key << 32 | songSlot << 12 | position, sorted: one binary search finds a key's run.
    std::vector<uint64_t> postings_;
    bool frozen_ = false;
};

}  // namespace lumoreco::server::matching

#endif
