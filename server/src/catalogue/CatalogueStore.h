// The catalogue as the server uses it: songs with their answer fields, the signatures that
// identify each song (one per encoding seen) and each song's fingerprint.
//
// SQLite is the embedded default (SqliteCatalogueStore); another database can stand behind the
// same interface. Every operation is atomic: it commits whole or not at all. Implementations
// are safe to call from several threads.
#ifndef LUMORECO_SERVER_CATALOGUE_CATALOGUE_STORE_H
#define LUMORECO_SERVER_CATALOGUE_CATALOGUE_STORE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumoreco::server {

// Every failure of the store: a missing or foreign file, a newer schema, an SQL error.
class CatalogueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SongFields {
    uint32_t id = 0;  // the answer identifier
    std::string path;
    std::string title;
    std::string artist;
    std::string album;
    std::string genre;
    std::string year;
    std::string track;
    std::string comment;
    int32_t durationSec = 0;
    int32_t bitrateKbps = 0;
};

// What ingest knows of one file.
struct SongInput {
    SongFields fields;  // id is ignored: songs are keyed by path
    bool hasSignature = false;
    uint32_t sig1 = 0;
    uint32_t sig2 = 0;
    std::vector<uint32_t> fingerprint;
    double fingerprintSeconds = 0;
};

enum class PutOutcome { Added, Updated };

// Where a signature came from: the file that was ingested, or a file that a fingerprint query
// recognised.
enum class SignatureOrigin : int { Ingested = 0, Learned = 1 };

class CatalogueStore {
public:
    virtual ~CatalogueStore() = default;

    // Adds the song, or updates the song of the same path: its fields, its fingerprint and its
    // ingested signature (learned signatures stay). *id receives the song's identifier.
    virtual PutOutcome PutSong(const SongInput& song, uint32_t* id) = 0;

    virtual std::optional<SongFields> FindBySignature(uint32_t sig1, uint32_t sig2) = 0;
    virtual std::optional<SongFields> GetSong(uint32_t id) = 0;

    // Ties a signature to a song unless it is tied already. true when it was new.
    virtual bool LearnSignature(uint32_t sig1, uint32_t sig2, uint32_t songId) = 0;

    // Calls fn once per song that has a fingerprint, in identifier order. The store stays locked
    // for the whole walk, so fn must not call back into the store (collect ids, look up after).
    virtual void ForEachFingerprint(
        const std::function<void(uint32_t id, std::vector<uint32_t> words)>& fn) = 0;

    // A number that changes whenever a song or fingerprint changes, also by another process:
    // the server rebuilds its matcher when it moves.
    virtual int64_t ChangeCounter() = 0;

    virtual size_t SongCount() = 0;
};

enum class OpenMode {
    CreateIfMissing,  // "add": a new file becomes an empty catalogue
    MustExist,        // "serve": a missing file is an error
};

// Opens the catalogue named by location: an SQLite file path, or a postgresql:// (postgres://)
// connection URI. Throws CatalogueError with a message for the operator (missing file, not a
// database, a database of some other program, a newer schema, no connection), never with a
// password in it.
std::unique_ptr<CatalogueStore> OpenCatalogue(const std::string& location, OpenMode mode);

}  // namespace lumoreco::server

#endif
