// The owner's operations on a PostgreSQL catalogue: list, remove, find by path, statistics.
#include "catalogue/PostgresCatalogueStore.h"
#include "catalogue/PostgresQuery.h"

namespace lumoreco::server {

std::vector<SongListing> PostgresCatalogueStore::ListSongs() {
    std::lock_guard<std::mutex> lock(mutex_);
    PGconn* c = conn_.get();
    PgReconnectIfBroken(c);
    const PgResult r = PgExec(c, location_,
                              "SELECT s.id::int8, s.title, s.artist, s.album, s.path, "
                              "COALESCE(length(f.words) / 4, 0)::int8 "
                              "FROM songs s LEFT JOIN fingerprints f ON f.song_id = s.id ORDER BY s.id");
    std::vector<SongListing> songs;
    for (int row = 0; row < PQntuples(r.get()); ++row) {
        SongListing s;
        s.fields.id = static_cast<uint32_t>(PgInt8(r.get(), row, 0));
        s.fields.title = PgBytes(r.get(), row, 1);
        s.fields.artist = PgBytes(r.get(), row, 2);
        s.fields.album = PgBytes(r.get(), row, 3);
        s.fields.path = PgBytes(r.get(), row, 4);
        s.words = static_cast<size_t>(PgInt8(r.get(), row, 5));
        songs.push_back(std::move(s));
    }
    return songs;
}

bool PostgresCatalogueStore::RemoveSong(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    PGconn* c = conn_.get();
    PgReconnectIfBroken(c);
    PgTransaction tx(c, location_);
    // The song's partition holds one song fewer.
    const PgResult partitioned = PgExec(
        c, location_, "SELECT CASE WHEN to_regclass('song_partitions') IS NULL THEN 0 ELSE 1 END::int8");
    if (PgInt8(partitioned.get(), 0, 0) != 0) {
        PgExec(c, location_,
               "UPDATE catalogue_partitions SET songs = songs - 1 WHERE partition = "
               "(SELECT partition FROM song_partitions WHERE song_id = $1)",
               PgParams().Int8(id));
        PgExec(c, location_, "DELETE FROM song_partitions WHERE song_id = $1", PgParams().Int8(id));
    }
    PgExec(c, location_, "DELETE FROM fingerprints WHERE song_id = $1", PgParams().Int8(id));
    PgExec(c, location_, "DELETE FROM signatures WHERE song_id = $1", PgParams().Int8(id));
    PgExec(c, location_, "DELETE FROM learned_claims WHERE song_id = $1", PgParams().Int8(id));
    const PgResult removed =
        PgExec(c, location_, "DELETE FROM songs WHERE id = $1 RETURNING id::int8", PgParams().Int8(id));
    if (PQntuples(removed.get()) == 0) return false;  // rolled back: nothing was there
    PgExec(c, location_, "UPDATE counters SET value = value + 1 WHERE name = 'changes'");
    tx.Commit();
    return true;
}

std::optional<uint32_t> PostgresCatalogueStore::SongOfPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    PGconn* c = conn_.get();
    PgReconnectIfBroken(c);
    const PgResult r =
        PgExec(c, location_, "SELECT id::int8 FROM songs WHERE path = $1", PgParams().Bytes(path));
    if (PQntuples(r.get()) == 0) return std::nullopt;
    return static_cast<uint32_t>(PgInt8(r.get(), 0, 0));
}

CatalogueStats PostgresCatalogueStore::Stats() {
    std::lock_guard<std::mutex> lock(mutex_);
    PGconn* c = conn_.get();
    PgReconnectIfBroken(c);
    const PgResult r = PgExec(c, location_,
                              "SELECT (SELECT count(*) FROM songs)::int8,"
                              " (SELECT count(*) FROM fingerprints)::int8,"
                              " (SELECT COALESCE(sum(length(words) / 4), 0) FROM fingerprints)::int8,"
                              " (SELECT count(*) FROM signatures WHERE origin = 0)::int8,"
                              " (SELECT count(*) FROM signatures WHERE origin = 1)::int8,"
                              " (SELECT count(*) FROM learned_claims)::int8,"
                              " (SELECT count(DISTINCT client) FROM learned_claims)::int8,"
                              " (SELECT value FROM counters WHERE name = 'changes')::int8");
    CatalogueStats s;
    s.songs = PgInt8(r.get(), 0, 0);
    s.fingerprints = PgInt8(r.get(), 0, 1);
    s.fingerprintWords = PgInt8(r.get(), 0, 2);
    s.ingestedSignatures = PgInt8(r.get(), 0, 3);
    s.confirmedSignatures = PgInt8(r.get(), 0, 4);
    s.claims = PgInt8(r.get(), 0, 5);
    s.claimingClients = PgInt8(r.get(), 0, 6);
    s.changes = PgInt8(r.get(), 0, 7);
    return s;
}

}  // namespace lumoreco::server
