/*
 * Picks the store implementation from the form of the location and reduces a single claim to a
 * batch of one, so implementations supply only the batch form.
 */
#include "catalogue/CatalogueStore.h"

#include "catalogue/PostgresCatalogueStore.h"
#include "catalogue/PostgresLocation.h"
#include "catalogue/SignatureLearning.h"
#include "catalogue/SqliteCatalogueStore.h"

namespace lumoreco::server {

LearnOutcome CatalogueStore::LearnSignature(const std::string& client, const std::string& network,
                                            uint32_t sig1, uint32_t sig2, uint32_t songId,
                                            const LearningRules& rules) {
    // Stamps the claim with the current time, which orders it among others; front() relies on
    // getting one outcome per claim.
    return LearnSignatures({Claim{client, network, sig1, sig2, songId, ClaimClockNow()}}, rules).front();
}

// The caller owns the store; a constructor's exception passes through, with no fallback to the
// other kind.
std::unique_ptr<CatalogueStore> OpenCatalogue(const std::string& location, OpenMode mode) {
    // A libpq connection URI names a PostgreSQL database; anything else is an SQLite file.
    if (IsPostgresLocation(location)) return std::make_unique<PostgresCatalogueStore>(location, mode);
    return std::make_unique<SqliteCatalogueStore>(location, mode);
}

}  // namespace lumoreco::server
