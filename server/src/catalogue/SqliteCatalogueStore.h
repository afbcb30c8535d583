// The catalogue in one SQLite file, in WAL mode with full sync, so that a crash loses no
// committed song. The schema carries its version in user_version and the catalogue's mark in
// application_id; an older schema is upgraded on open, a newer one refused. Claims are written on
// a connection of their own, so that the queries read while a group of them commits.
#ifndef LUMORECO_SERVER_CATALOGUE_SQLITE_CATALOGUE_STORE_H
#define LUMORECO_SERVER_CATALOGUE_SQLITE_CATALOGUE_STORE_H

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>

#include "catalogue/CatalogueStore.h"

namespace lumoreco::server {

// "LRCO": marks a file as a catalogue of this server.
inline constexpr int32_t kCatalogueApplicationId = 0x4C52434F;
inline constexpr int32_t kCatalogueSchemaVersion = 5;

class SqliteCatalogueStore final : public CatalogueStore {
public:
    SqliteCatalogueStore(const std::string& path, OpenMode mode);
    ~SqliteCatalogueStore() override;

    PutOutcome PutSong(const SongInput& song, uint32_t* id) override;
    std::optional<SignatureEntry> LookUpSignature(uint32_t sig1, uint32_t sig2) override;
    std::optional<SongFields> LookUpClaim(const std::string& client, uint32_t sig1, uint32_t sig2) override;
    std::optional<SongFields> GetSong(uint32_t id) override;
    std::vector<LearnOutcome> LearnSignatures(const std::vector<Claim>& claims,
                                              const LearningRules& rules) override;
    std::optional<FileStamp> StampOf(const std::string& path) override;
    void ForEachFingerprint(const std::function<void(uint32_t id, std::vector<uint32_t> words)>& fn) override;
    int64_t ChangeCounter() override;
    CatalogueState State() override;
    size_t SongCount() override;
    CatalogueCheck Check(uint64_t fullCheckBytes) override;
    // SqliteCatalogueManagement.cpp / PostgresCatalogueManagement.cpp
    std::vector<SongListing> ListSongs() override;
    bool RemoveSong(uint32_t id) override;
    std::optional<uint32_t> SongOfPath(const std::string& path) override;
    CatalogueStats Stats() override;
    void BackUpTo(const std::string& file) override;

private:
    struct RequestStatements;

    void CheckAndUpgradeSchema(bool created);
    void CheckPages(uint64_t fullCheckBytes, CatalogueCheck& result);
    void Close();
    // A connection of the catalogue's settings to the file.
    static sqlite3* OpenConnection(const std::string& path);

    std::mutex mutex_;  // one connection, used by one thread at a time
    sqlite3* db_ = nullptr;
    std::string path_;
    // The statements that every query runs, prepared once; finalized before the connection
    // closes.
    std::unique_ptr<RequestStatements> requests_;
    std::mutex learnMutex_;  // the learning connection, opened at the first claim
    sqlite3* learner_ = nullptr;
};

}  // namespace lumoreco::server

#endif
