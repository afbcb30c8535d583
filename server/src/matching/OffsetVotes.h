// Counting the votes of one lookup. A vote is the part position at which the query would begin
// if the posting's word were the query word that found it; votes that agree name one alignment
// of the query against the catalogue.
#ifndef LUMORECO_SERVER_MATCHING_OFFSET_VOTES_H
#define LUMORECO_SERVER_MATCHING_OFFSET_VOTES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumoreco::server::matching {

struct VotedAlignment {
    uint32_t vote;   // as cast
    uint32_t count;  // agreeing votes
};

// Finds the alignments of one vote. Nearly all of the hundreds of thousands of votes a wide
// lookup casts agree with no other, so rather than sorting them all, one pass marks each vote's
// hash in a bitmap that stays in the processor's cache and keeps the votes whose hash was marked
// before; a second pass counts exactly the few distinct votes among those. Holds its memory for
// the next vote; one counter serves one lookup at a time.
class VoteCounter {
public:
    // The `keep` alignments with the most votes, each with at least minVotes, most first; ties
    // go to the lower vote, so results are reproducible.
    std::vector<VotedAlignment> Best(const std::vector<uint32_t>& votes, uint32_t minVotes, size_t keep);

private:
    void CountRepeated(const std::vector<uint32_t>& votes, unsigned wordBits);

    std::vector<uint64_t> marks_;     // two bits a vote, of one word
    std::vector<uint32_t> repeated_;  // votes whose hash was marked when they came
    std::vector<uint32_t> slots_;     // open addressing over the distinct repeated votes
    std::vector<uint32_t> counts_;    // of the vote in the same slot
    std::vector<VotedAlignment> found_;
};

// The `keep` windows of 2^windowBits neighbouring alignments that gather the most votes, each at
// least minVotes, most first and no two overlapping; a window is named by its lowest vote. The
// votes of a query played a few percent fast or slow agree on no single alignment but drift
// across a few neighbouring ones. Counted twice, the second time with the windows moved by half
// their width, so that a drift across a window's edge is gathered once whole. Consecutive votes
// in one window count once: votes must come in the order they were cast, a key's postings in
// order. coarse is reused memory.
std::vector<VotedAlignment> DriftingWindows(const std::vector<uint32_t>& votes, unsigned windowBits,
                                            uint32_t minVotes, size_t keep, VoteCounter& counter,
                                            std::vector<uint32_t>& coarse);

}  // namespace lumoreco::server::matching

#endif
