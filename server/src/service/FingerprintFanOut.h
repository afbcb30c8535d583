// Where a front of partitions has its fingerprints matched: every partition of the index is
// asked, and the decision is made over the evidence of them all (matching/PartitionedDecision.h).
#ifndef LUMORECO_SERVER_SERVICE_FINGERPRINT_FAN_OUT_H
#define LUMORECO_SERVER_SERVICE_FINGERPRINT_FAN_OUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "matching/MatchDecision.h"
#include "service/RequestContext.h"
#include "wire/PartitionWire.h"

namespace lumoreco::server {

// The decision on one fingerprint over every partition.
struct PartitionMatch {
    bool matched = false;
    uint32_t songId = 0;        // the best candidate's, also when it did not match (0: none)
    double bitErrorRate = 1.0;  // the best candidate's
    double score = 0.0;
    std::string reason;  // matching::ReasonName
    matching::MatchReason reasonCode = matching::MatchReason::NoQuery;
};

class FingerprintFanOut {
public:
    virtual ~FingerprintFanOut() = default;

    // Matches every fingerprint on every partition, on behalf of the context's client and within
    // its deadline. best receives one entry per fingerprint: the decision over every partition's
    // candidate sets, as one index over all their songs decides. false, with the reason in failure, when any
    // partition did not answer every fingerprint: then no line can be settled, since the best
    // match may be the one that is missing.
    virtual bool MatchAll(const RequestContext& context,
                          const std::vector<std::vector<uint32_t>>& fingerprints,
                          std::vector<PartitionMatch>& best, std::string& failure) = 0;

    // The songs indexed by all partitions, as they last reported.
    virtual size_t IndexedSongs() const = 0;
};

}  // namespace lumoreco::server

#endif
