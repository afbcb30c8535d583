/*
 * Picks the best match among the sets found at each time scale, and lists the songs to align again
 * there. Position ties the lists together: realigned[k] at every scale belongs to voted[k].
 */
#include "matching/ScaleSearch.h"

namespace lumoreco::server::matching {

std::vector<CandidateSet> VotedAtOwnScale(const CandidateSet& first, const CandidateSet& wide) {
    std::vector<CandidateSet> voted;
    if (first.any) voted.push_back(first);
    if (wide.any && (voted.empty() || wide.best.songId != voted[0].best.songId)) voted.push_back(wide);
    return voted;
}

std::vector<VotedSong> VotedSongs(const std::vector<CandidateSet>& voted) {
    std::vector<VotedSong> songs;
    for (const CandidateSet& v : voted) songs.push_back(VotedSong{v.best.songId, v.best.offset});
    return songs;
}

void ChooseAtScales(std::vector<ScaleSets>& scales, const std::vector<CandidateSet>& voted,
                    const DecisionParams& params, CandidateSet& set, Decision& decision) {
    // Taken before set can be replaced, so that the postings walked by the earlier votes stay in
    // the total whichever set wins.
    const size_t walked = set.postingsWalked;
    size_t walkedAtScales = 0;
    const auto consider = [&](CandidateSet& atScale) {
        const Decision d = Decide(atScale, params);
        // While nothing has matched, any match is taken; after that only a strictly lower rate
        // wins: of 0.20, 0.15 and 0.15 the second stays.
        if (d.matched && (!decision.matched || atScale.best.bitErrorRate < set.best.bitErrorRate)) {
            set = atScale;
            decision = d;
        }
    };
    for (ScaleSets& at : scales) {
        for (size_t k = 0; k < at.realigned.size(); ++k) {
            CandidateSet& realigned = at.realigned[k];
            if (!realigned.any) continue;
            // Has to come before consider, which decides on the set as it stands and may copy it.
            if (k < voted.size()) realigned.otherSongRate = voted[k].otherSongRate;
            consider(realigned);
        }
        walkedAtScales += at.voted.postingsWalked;
        consider(at.voted);
    }
    set.postingsWalked = walked + walkedAtScales;
}

}  // namespace lumoreco::server::matching
