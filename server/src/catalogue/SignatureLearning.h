// The rules by which what one client teaches can reach what others are told, written once for
// every database behind CatalogueStore.
//
// A fingerprint match that a client's query found becomes that client's claim: "signature S is
// song X". The claim answers that client's own signature queries at once. It answers everyone
// else only once the claims of at least LearningRules::confirmations distinct networks agree on
// S → X and no other song has that many; the binding is then copied among the catalogue's
// signatures as a learned one (confirmed), with the number of networks behind it. As many
// networks claiming another song remove it again (the signature is disputed and answers nobody
// but each claimant). Fewer count for nothing beyond their own clients: a holder of fewer
// networks than it takes can neither bind a signature for others nor unbind one.
//
// Clients are counted in networks (service/ClientKey.h: an IPv4 /24 or an IPv6 /48), so many
// addresses of one block count once.
//
// An ingested signature is never overridden: a claim on it records nothing.
//
// Bounds evict by trust. A client's claims per song and in all, and a network's in all, push
// out their own oldest (a bound above 1000 is looked at on one claim in 64). Past the bound on a song's
// claims, the network that holds most of them loses its oldest, so a flood from a few networks pushes out its
// own and not the claims of the many networks that each hold one. A song's confirmed signatures are bounded
// too: a new one takes the place of the one with fewest networks behind it only when it has more; otherwise
// it stays a claim. Nobody's confirmed binding makes way for claims that are not confirmed.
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
// holds for the whole group of claims. Statements mark their values $1, $2, ... and give back
// numbers only.
class LearningStatements {
public:
    virtual ~LearningStatements() = default;
    virtual LearningRows Run(const char* sql, const std::vector<LearningValue>& values) = 0;
};

// Applies one claim. Claims are ordered by claim.madeUs (learned_claims.seen_at); confirmed
// signatures keep it in seconds like every signature. Limits below 1 are taken as 1.
//
// The claims live in learned_claims (sig1, sig2, client, network, song_id, seen_at), one row per
// signature and client, in both databases; signatures.networks holds the networks behind a
// confirmed one.
LearnOutcome ApplyClaim(LearningStatements& sql, const Claim& claim, const LearningRules& rules);

// The time for a claim made now.
int64_t ClaimClockNow();

}  // namespace lumoreco::server

#endif
