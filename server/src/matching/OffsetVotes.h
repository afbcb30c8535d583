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

// The `keep` alignments with the most votes, each with at least minVotes, most first; ties go to
// the lower vote, so results are reproducible. Sorts votes in place (scratch is reused memory).
std::vector<VotedAlignment> BestAlignments(std::vector<uint32_t>& votes, std::vector<uint32_t>& scratch,
                                           uint32_t minVotes, size_t keep);

}  // namespace lumoreco::server::matching

#endif
