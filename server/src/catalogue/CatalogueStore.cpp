#include "catalogue/CatalogueStore.h"

#include "catalogue/PostgresCatalogueStore.h"
#include "catalogue/PostgresLocation.h"
#include "catalogue/SqliteCatalogueStore.h"

namespace lumoreco::server {

std::unique_ptr<CatalogueStore> OpenCatalogue(const std::string& location, OpenMode mode) {
    // A libpq connection URI names a PostgreSQL database; anything else is an SQLite file.
    if (IsPostgresLocation(location)) return std::make_unique<PostgresCatalogueStore>(location, mode);
    return std::make_unique<SqliteCatalogueStore>(location, mode);
}

}  // namespace lumoreco::server
