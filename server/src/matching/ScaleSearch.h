// The last stage of a lookup, the search over time scales, in the terms both an index and a front
// over partitioned indexes decide in: what was found at each scale (ScaleSets), and the rule that
// picks among it. An index fills the sets from its own songs (FingerprintIndex::SearchScales);
// a front fills them from its partitions' answers and then decides with the same rule, so a
// partitioned catalogue answers as one index over all its songs.
#ifndef LUMORECO_SERVER_MATCHING_SCALE_SEARCH_H
#define LUMORECO_SERVER_MATCHING_SCALE_SEARCH_H

#include <cstdint>
#include <vector>

#include "matching/CandidateEvidence.h"
#include "matching/MatchDecision.h"

namespace lumoreco::server::matching {

// A song the votes at the query's own scale put first, where they put it: the search over time
// scales aligns it again with the rescaled query near that offset.
struct VotedSong {
    uint32_t songId = 0;
    int32_t offset = 0;
};

// What one time scale found, each set with its evidence measured where the decision reads it
// (of the rescaled query): every voted song aligned again (no candidate for a song the index
// does not hold), then the vote of the rescaled query.
struct ScaleSets {
    std::vector<CandidateSet> realigned;  // one per voted song, in their order
    CandidateSet voted;
    // The vote's kept alignments as scored, for a front (FingerprintIndex::SearchScales).
    std::vector<ScoredAlignment> votedAlignments;
};

// The sets whose best songs the search over time scales aligns again: the first vote's, and the
// wide vote's when it put another song first.
std::vector<CandidateSet> VotedAtOwnScale(const CandidateSet& first, const CandidateSet& wide);
std::vector<VotedSong> VotedSongs(const std::vector<CandidateSet>& voted);

// Decides on every set of `scales` (in the index's order of scales, each scale's realigned sets
// before its vote) and, when any matches, replaces set and decision with the match of lowest
// rate (the first of equal ones). A realigned song is held against the other songs its vote at
// the query's own scale scored (voted[k]), as nothing else was scored against it.
void ChooseAtScales(std::vector<ScaleSets>& scales, const std::vector<CandidateSet>& voted,
                    const DecisionParams& params, CandidateSet& set, Decision& decision);

}  // namespace lumoreco::server::matching

#endif
