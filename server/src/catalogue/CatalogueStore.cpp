#include "catalogue/CatalogueStore.h"

#include "catalogue/PostgresCatalogueStore.h"
#include "catalogue/PostgresLocation.h"
#include "catalogue/SqliteCatalogueStore.h"

namespace lumoreco::server {

namespace {

[[noreturn]] void NoPartitions() {
    throw CatalogueError("only a PostgreSQL catalogue is cut into partitions; this one is an SQLite file");
}

}  // namespace

void CatalogueStore::ForEachFingerprintInPartition(
    size_t, const std::function<void(uint32_t id, std::vector<uint32_t> words)>&) {
    NoPartitions();
}

PartitionLayout CatalogueStore::SetPartitions(size_t, bool, size_t*) { NoPartitions(); }

std::unique_ptr<CatalogueStore> OpenCatalogue(const std::string& location, OpenMode mode) {
    // A libpq connection URI names a PostgreSQL database; anything else is an SQLite file.
    if (IsPostgresLocation(location)) return std::make_unique<PostgresCatalogueStore>(location, mode);
    return std::make_unique<SqliteCatalogueStore>(location, mode);
}

}  // namespace lumoreco::server
