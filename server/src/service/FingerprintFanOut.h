// Where a front of partitions has its fingerprints matched: every partition of the index is
// asked, and the decision is made over the evidence of them all (matching/PartitionedDecision.h).
#ifndef LUMORECO_SERVER_SERVICE_FINGERPRINT_FAN_OUT_H
#define LUMORECO_SERVER_SERVICE_FINGERPRINT_FAN_OUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "matching/PartitionedDecision.h"
#include "service/RequestContext.h"
#include "wire/PartitionWire.h"

namespace lumoreco::server {

class FingerprintFanOut {
public:
    virtual ~FingerprintFanOut() = default;

    // Matches every fingerprint on every partition, on behalf of the context's client and within
    // its deadline. best receives one entry per fingerprint: the decision over every partition's
    // candidate sets, or, when a partition sent only its own decision, the match of lowest bit
    // error rate (the lower song identifier on a tie), or none. false, with the reason in failure, when any
    // partition did not answer every fingerprint: then no line can be settled, since the best
    // match may be the one that is missing.
    virtual bool MatchAll(const RequestContext& context,
                          const std::vector<std::vector<uint32_t>>& fingerprints,
                          std::vector<PartitionMatch>& best, std::string& failure) = 0;

    // The songs indexed by all partitions, as they last reported.
    virtual size_t IndexedSongs() const = 0;
};

// The best of several partitions' answers to the same fingerprint.
inline bool BetterMatch(const PartitionMatch& a, const PartitionMatch& b) {
    if (a.matched != b.matched) return a.matched;
    if (a.bitErrorRate != b.bitErrorRate) return a.bitErrorRate < b.bitErrorRate;
    return a.songId < b.songId;
}

// The front's answer to one fingerprint from every partition's candidate sets.
inline PartitionMatch DecideOnStages(const std::vector<const matching::MatchStages*>& stages,
                                     const matching::DecisionParams& params) {
    const matching::PartitionedDecision d = matching::DecideOverPartitions(stages, params);
    PartitionMatch m;
    m.matched = d.decision.matched;
    m.songId = d.decided.best.songId;
    m.bitErrorRate = d.decided.best.bitErrorRate;
    m.score = d.decision.score;
    m.reason = matching::ReasonName(d.decision.reason);
    return m;
}

}  // namespace lumoreco::server

#endif
