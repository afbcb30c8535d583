// The catalogue in a PostgreSQL database, for a catalogue or a load that outgrows one machine's
// SQLite file: several servers can answer from one database while "add" fills it.
//
// The location is a libpq connection URI (postgresql://user@host:port/database?params). The
// database must exist; "add" creates the catalogue's tables in an empty one (in its current
// schema, the first of its search_path), "serve" refuses an empty or foreign database. The
// schema carries its mark and version in a table of its own, catalogue_schema; an older schema
// is upgraded on open, a newer one refused.
//
// Texts are stored as bytea: file names and tags are bytes, not necessarily UTF-8, and are
// given back exactly as they came.
//
// Threads: one connection, used by one thread at a time under a mutex; claims are written on a
// second one, so that queries go on while a group of them commits. The fingerprint walk
// opens a connection of its own for the walk, so signature queries go on while the server
// rebuilds its matcher.
#ifndef LUMORECO_SERVER_CATALOGUE_POSTGRES_CATALOGUE_STORE_H
#define LUMORECO_SERVER_CATALOGUE_POSTGRES_CATALOGUE_STORE_H

#include <mutex>
#include <string>

#include "catalogue/CatalogueStore.h"
#include "catalogue/PostgresQuery.h"

namespace lumoreco::server {

class PostgresCatalogueStore final : public CatalogueStore {
public:
    // Throws CatalogueError when the database cannot be reached or is not a catalogue. No
    // message carries the location's password.
    PostgresCatalogueStore(const std::string& location, OpenMode mode);
    ~PostgresCatalogueStore() override = default;

    PutOutcome PutSong(const SongInput& song, uint32_t* id) override;
    std::optional<SignatureEntry> LookUpSignature(uint32_t sig1, uint32_t sig2) override;
    std::optional<SongFields> LookUpClaim(const std::string& client, uint32_t sig1, uint32_t sig2) override;
    std::optional<SongFields> GetSong(uint32_t id) override;
    std::vector<LearnOutcome> LearnSignatures(const std::vector<Claim>& claims,
                                              const LearningRules& rules) override;
    std::optional<FileStamp> StampOf(const std::string& path) override;
    void ForEachFingerprint(const std::function<void(uint32_t id, std::vector<uint32_t> words)>& fn) override;
    void ForEachFingerprintInPartition(
        size_t partition, const std::function<void(uint32_t id, std::vector<uint32_t> words)>& fn) override;
    PartitionLayout Partitions() override;
    PartitionLayout SetPartitions(size_t count, bool rebalance, size_t* moved) override;
    int64_t ChangeCounter() override;
    CatalogueState State() override;
    size_t SongCount() override;
    CatalogueCheck Check(uint64_t fullCheckBytes) override;
    // SqliteCatalogueManagement.cpp / PostgresCatalogueManagement.cpp
    std::vector<SongListing> ListSongs() override;
    bool RemoveSong(uint32_t id) override;
    std::optional<uint32_t> SongOfPath(const std::string& path) override;
    CatalogueStats Stats() override;

private:
    void CheckAndUpgradeSchema(OpenMode mode);
    // Streams (song_id, words) rows of sql on a connection of its own.
    void WalkFingerprints(const char* sql, const PgParams& params,
                          const std::function<void(uint32_t id, std::vector<uint32_t> words)>& fn);

    std::mutex mutex_;            // one connection, used by one thread at a time
    const std::string location_;  // with its password, if it has one: never shown
    const std::string shown_;     // the location without its password
    PgConnection conn_;
    std::mutex learnMutex_;  // the learning connection, opened at the first claim
    PgConnection learner_;
};

}  // namespace lumoreco::server

#endif
