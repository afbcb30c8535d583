// The owner's operations on an SQLite catalogue: list, remove, find by path, statistics.
#include <sqlite3.h>

#include <filesystem>

#include "catalogue/SqliteCatalogueStore.h"
#include "catalogue/SqliteStatement.h"

namespace lumoreco::server {

std::vector<SongListing> SqliteCatalogueStore::ListSongs() {
    std::lock_guard<std::mutex> lock(mutex_);
    SqliteStatement q(db_,
                      "SELECT s.id, s.title, s.artist, s.album, s.path, COALESCE(length(f.words) / 4, 0) "
                      "FROM songs s LEFT JOIN fingerprints f ON f.song_id = s.id ORDER BY s.id");
    std::vector<SongListing> songs;
    while (q.Step()) {
        SongListing s;
        s.fields.id = static_cast<uint32_t>(q.Int(0));
        s.fields.title = q.Text(1);
        s.fields.artist = q.Text(2);
        s.fields.album = q.Text(3);
        s.fields.path = q.Text(4);
        s.words = static_cast<size_t>(q.Int(5));
        songs.push_back(std::move(s));
    }
    return songs;
}

bool SqliteCatalogueStore::RemoveSong(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    SqliteTransaction tx(db_);
    // What hangs on the song goes first, each by itself, so that the fingerprints' digest
    // triggers see their rows leave.
    SqliteStatement(db_, "DELETE FROM fingerprints WHERE song_id = ?").Bind(1, int64_t{id}).Run();
    SqliteStatement(db_, "DELETE FROM signatures WHERE song_id = ?").Bind(1, int64_t{id}).Run();
    SqliteStatement(db_, "DELETE FROM learned_claims WHERE song_id = ?").Bind(1, int64_t{id}).Run();
    SqliteStatement(db_, "DELETE FROM songs WHERE id = ?").Bind(1, int64_t{id}).Run();
    if (sqlite3_changes(db_) == 0) return false;  // rolled back: nothing was there
    SqliteStatement(db_, "UPDATE counters SET value = value + 1 WHERE name = 'changes'").Run();
    tx.Commit();
    return true;
}

std::optional<uint32_t> SqliteCatalogueStore::SongOfPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    SqliteStatement q(db_, "SELECT id FROM songs WHERE path = ?");
    q.Bind(1, path);
    if (!q.Step()) return std::nullopt;
    return static_cast<uint32_t>(q.Int(0));
}

CatalogueStats SqliteCatalogueStore::Stats() {
    std::lock_guard<std::mutex> lock(mutex_);
    SqliteStatement q(db_,
                      "SELECT (SELECT count(*) FROM songs),"
                      " (SELECT count(*) FROM fingerprints),"
                      " (SELECT COALESCE(sum(length(words) / 4), 0) FROM fingerprints),"
                      " (SELECT count(*) FROM signatures WHERE origin = 0),"
                      " (SELECT count(*) FROM signatures WHERE origin = 1),"
                      " (SELECT count(*) FROM learned_claims),"
                      " (SELECT count(DISTINCT client) FROM learned_claims),"
                      " (SELECT value FROM counters WHERE name = 'changes')");
    CatalogueStats s;
    if (q.Step()) {
        s.songs = q.Int(0);
        s.fingerprints = q.Int(1);
        s.fingerprintWords = q.Int(2);
        s.ingestedSignatures = q.Int(3);
        s.confirmedSignatures = q.Int(4);
        s.claims = q.Int(5);
        s.claimingClients = q.Int(6);
        s.changes = q.Int(7);
    }
    return s;
}

void SqliteCatalogueStore::BackUpTo(const std::string& file) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec))
        throw CatalogueError("backup: " + file + " exists; it is left as it is");
    std::lock_guard<std::mutex> lock(mutex_);
    // One read transaction: writers in WAL mode go on meanwhile, and the copy is the state at its
    // start, compacted, with the schema, application id and version of the original.
    SqliteStatement q(db_, "VACUUM INTO ?");
    q.Bind(1, file).Run();
}

}  // namespace lumoreco::server
