// The rules by which what one client teaches can reach what others are told, written once for
// every database behind CatalogueStore.
//
// A fingerprint match that a client's query found becomes that client's claim: "signature S is
// song X". The claim answers that client's own signature queries at once. It answers everyone
// else only when claims of at least LearningRules::confirmations distinct clients agree on S
// and no client claims S for another song; the agreed binding is then copied among the
// catalogue's signatures as a learned one (confirmed). Claims that disagree on S remove a
// confirmed binding of S and keep any from forming while they last. An ingested signature is
// never overridden: a claim on it records nothing. Claims and confirmed bindings are bounded per
// song, the oldest going first, and claims per song and client and per client, so that one
// client's flood only pushes out its own claims.
//
// A client is what the service names it (service/ClientKey.h): an IPv4 address or the /64
// network of an IPv6 one.
#ifndef LUMORECO_SERVER_CATALOGUE_SIGNATURE_LEARNING_H
#define LUMORECO_SERVER_CATALOGUE_SIGNATURE_LEARNING_H

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "catalogue/CatalogueStore.h"

namespace lumoreco::server {

using LearningValue = std::variant<int64_t, std::string>;
using LearningRows = std::vector<std::vector<int64_t>>;

// Runs one statement of the rules on the store's connection, inside the transaction the store
// holds for the whole claim. Statements mark their values $1, $2, ... and give back numbers only.
class LearningStatements {
public:
    virtual ~LearningStatements() = default;
    virtual LearningRows Run(const char* sql, const std::vector<LearningValue>& values) = 0;
};

// Applies one claim. nowUs is the time in microseconds since the epoch: claims are ordered by
// it (learned_claims.seen_at), confirmed signatures keep it in seconds like every signature.
// Limits below 1 are taken as 1.
//
// The claims live in learned_claims (sig1, sig2, client, song_id, seen_at), one row per
// signature and client, in both databases.
LearnOutcome ApplyClaim(LearningStatements& sql, const std::string& client, uint32_t sig1, uint32_t sig2,
                        uint32_t songId, const LearningRules& rules, int64_t nowUs);

// The time for ApplyClaim.
int64_t ClaimClockNow();

}  // namespace lumoreco::server

#endif
