// Where a front of partitions has its fingerprints matched: every partition of the index is
// asked, and the best of their matches is kept.
#ifndef LUMORECO_SERVER_SERVICE_FINGERPRINT_FAN_OUT_H
#define LUMORECO_SERVER_SERVICE_FINGERPRINT_FAN_OUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/PartitionWire.h"
#include "service/RequestContext.h"

namespace lumoreco::server {

class FingerprintFanOut {
public:
    virtual ~FingerprintFanOut() = default;

    // Matches every fingerprint on every partition, on behalf of the context's client and within
    // its deadline. best receives one entry per fingerprint: the match of lowest bit error rate
    // (the lower song identifier on a tie), or none. false, with the reason in failure, when any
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

}  // namespace lumoreco::server

#endif
