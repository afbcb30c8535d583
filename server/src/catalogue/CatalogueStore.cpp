#include "catalogue/CatalogueStore.h"

#include "catalogue/SqliteCatalogueStore.h"

namespace lumoreco::server {

std::unique_ptr<CatalogueStore> OpenCatalogue(const std::string& location, OpenMode mode) {
    // Only the embedded database is built in; a server database would be chosen here by its
    // connection URI.
    if (location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0) {
        throw CatalogueError("this server is built with the SQLite catalogue only; '" + location +
                             "' names a PostgreSQL database");
    }
    return std::make_unique<SqliteCatalogueStore>(location, mode);
}

}  // namespace lumoreco::server
