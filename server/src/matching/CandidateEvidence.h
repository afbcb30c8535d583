// What the matcher knows about one scored candidate, beyond its bit error rate: how the errors
// spread over the overlap, how the same song compares a little away from the alignment, and
// what the best candidate of any other song scored. The decision (MatchDecision.h) reads only
// this, so the way the index finds its candidates can change beneath it.
#ifndef LUMORECO_SERVER_MATCHING_CANDIDATE_EVIDENCE_H
#define LUMORECO_SERVER_MATCHING_CANDIDATE_EVIDENCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "matching/InformationRule.h"

namespace lumoreco::server::matching {

// Compared word pairs per block of the overlap: 32 words are 4 s of audio.
constexpr size_t kEvidenceBlockWords = 32;

struct CandidateEvidence {
    uint32_t songId = 0;
    int32_t offset = 0;         // query word i lines up with catalogue word i + offset
    double bitErrorRate = 1.0;  // over the compared overlap
    size_t overlapWords = 0;
    uint32_t votes = 0;
    // Compared whole as a short song (OverlapRule.h): fewer words than an ordinary overlap.
    bool shortSong = false;
    // Bit error rate of each block of kEvidenceBlockWords compared pairs, in query order; a last
    // block of fewer than half that is merged into the one before.
    std::vector<float> blockRates;
    // The lowest rate of the same song at alignments 4 to 32 words away (1.0 when none has the
    // least overlap): what this song gives the query when the two are not lined up.
    double offAlignmentRate = 1.0;
};

// The evidence for one query: its best candidate and the best rate any other song reached.
struct CandidateSet {
    bool any = false;  // false: no candidate had the least overlap
    CandidateEvidence best;
    double otherSongRate = 1.0;  // 1.0 when no other song was scored
    size_t bestSlot = 0;         // where the index holds the best candidate's song
    size_t postingsWalked = 0;   // what the votes behind the set cost
};

// A voted alignment is scored against this many of the songs it overlaps at most.
constexpr size_t kSongsPerAlignment = 4;

// One song scored at a voted alignment: its lowest rate there, at the first offset that gives it.
struct ScoredSong {
    uint32_t songId = 0;
    size_t slot = 0;  // where the index holds it (not sent anywhere)
    int32_t offset = 0;
    double rate = 1.0;
    size_t overlapWords = 0;
    bool shortSong = false;
    // The candidate's evidence, when measured (blockRates, offAlignmentRate of CandidateEvidence).
    bool measured = false;
    std::vector<float> blockRates;
    double offAlignmentRate = 1.0;
};

// A voted alignment and the songs scored at it. A vote keeps its best-voted alignments, more
// votes first and, of equal votes, the one lying earlier in the catalogue (songs in the order
// they were added, which is their identifiers' order) first: RanksBefore.
struct ScoredAlignment {
    uint32_t votes = 0;
    uint32_t songId = 0;  // the song where the query's first word lies
    int64_t at = 0;       // where, from that song's first word
    std::vector<ScoredSong> songs;
};

bool RanksBefore(const ScoredAlignment& a, const ScoredAlignment& b);

// The candidate set of a vote's kept alignments, in their rank: the best candidate is the first
// of the lowest rate, its evidence with it when measured; the other songs' lowest rate beside it.
CandidateSet SetOfAlignments(const std::vector<ScoredAlignment>& alignments);

// Fills blockRates and offAlignmentRate of `evidence` (whose offset is set) from the query and
// the candidate song's words.
void MeasureEvidence(const uint32_t* query, size_t queryCount, const uint32_t* song, size_t songCount,
                     size_t minOverlapWords, const InformationParams& information,
                     CandidateEvidence& evidence);

// Keeps the better of two sets (lower best rate, its evidence with it) and the lowest rate of any
// song but its best.
CandidateSet MergeCandidateSets(const CandidateSet& a, const CandidateSet& b);

}  // namespace lumoreco::server::matching

#endif
