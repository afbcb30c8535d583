// Where the answer rules have a request's fingerprints matched: against this server's own index
// (LocalFingerprintMatcher) or by every partition of the catalogue (FanOutFingerprintMatcher).
// The rules hand over a request's readable fingerprints once, before its lines are answered,
// and then ask for the match of each fingerprint line that its signature does not settle.
#ifndef LUMORECO_SERVER_SERVICE_FINGERPRINT_MATCHER_H
#define LUMORECO_SERVER_SERVICE_FINGERPRINT_MATCHER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "matching/MatchDecision.h"
#include "service/RequestContext.h"

namespace lumoreco::server {

// How the matcher decided one fingerprint line; the request log shows one line for each.
struct LineDecision {
    size_t line = 0;  // from 0, in the request's order
    bool matched = false;
    uint32_t songId = 0;  // the best candidate's, also when it did not match (0: none)
    double score = 0;
    double bitErrorRate = 1.0;
    matching::MatchReason reason = matching::MatchReason::NoQuery;
};

// The match of one fingerprint.
struct FingerprintMatch {
    bool matched = false;
    uint32_t songId = 0;
    double bitErrorRate = 1.0;
    double score = 0;
    std::string reason;  // matching::ReasonName; empty when the matcher gives none
    // How this server decided (over its own index, or a front over its partitions' candidates),
    // for the request log.
    std::optional<LineDecision> decision;
};

// One request's fingerprints on their way to being matched.
class FingerprintRound {
public:
    virtual ~FingerprintRound() = default;
    // The match of the k-th fingerprint handed to FingerprintMatcher::Begin (number: its line
    // in the request); nullopt when it cannot be settled, and with it the request.
    virtual std::optional<FingerprintMatch> Match(size_t k, size_t number) = 0;
};

class FingerprintMatcher {
public:
    virtual ~FingerprintMatcher() = default;
    // Readies the matching of one request that has fingerprint lines; fingerprints are its
    // readable ones in line order (each already cut to the words that are matched; the words
    // must outlive the round). nullptr when none of the request's lines can be answered: there was no
    // index before the deadline. failure receives why a round cannot settle its lines.
    virtual std::unique_ptr<FingerprintRound> Begin(
        const RequestContext& context, const std::vector<const std::vector<uint32_t>*>& fingerprints,
        std::string& failure) = 0;
    // The songs that can be found by fingerprint.
    virtual size_t IndexedSongs() const = 0;
    // Where the songs are matched, for the operator.
    virtual std::string IndexOrigin() const = 0;
};

}  // namespace lumoreco::server

#endif
