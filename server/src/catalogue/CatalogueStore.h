// The catalogue as the server uses it: songs with their answer fields, the signatures that
// identify each song (one per encoding seen), each song's fingerprint, and what clients claimed
// about signatures the catalogue did not know.
//
// Signatures answer everyone when they were ingested or when the claims of enough distinct
// clients agree on them (confirmed); a client's own claims answer that client alone. The rules
// are in SignatureLearning.h.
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

// A file's size and modification time when it was ingested: "add" skips a file whose stamp
// has not moved.
struct FileStamp {
    int64_t size = -1;
    int64_t modifiedNs = -1;  // nanoseconds since the epoch
    bool operator==(const FileStamp& o) const { return size == o.size && modifiedNs == o.modifiedNs; }
};

// What ingest knows of one file.
struct SongInput {
    SongFields fields;  // id is ignored: songs are keyed by path
    // The song this file is, found under another path (a moved or copied folder: the same bytes
    // or the same audio); 0: none. When the path is new, that song is updated and takes it.
    uint32_t sameAs = 0;
    FileStamp stamp;
    bool hasSignature = false;
    uint32_t sig1 = 0;
    uint32_t sig2 = 0;
    std::vector<uint32_t> fingerprint;
    double fingerprintSeconds = 0;
};

enum class PutOutcome { Added, Updated };

// One song as "list" shows it.
struct SongListing {
    SongFields fields;
    size_t words = 0;  // of its fingerprint; 0: none
};

// What "stats" shows.
struct CatalogueStats {
    int64_t songs = 0;
    int64_t fingerprints = 0;
    int64_t fingerprintWords = 0;
    int64_t ingestedSignatures = 0;
    int64_t confirmedSignatures = 0;  // learned and confirmed
    int64_t claims = 0;
    int64_t claimingClients = 0;
    int64_t changes = 0;  // the change counter
};

// Where a signature came from: the file that was ingested, or a file that a fingerprint query
// recognised.
enum class SignatureOrigin : int { Ingested = 0, Learned = 1 };

struct SignatureEntry {
    SongFields song;
    SignatureOrigin origin = SignatureOrigin::Ingested;
    // A learned signature: the distinct networks whose claims agreed on it when it was last
    // counted.
    size_t networks = 0;
};

// How far a client's claim may reach (SignatureLearning.h).
struct LearningRules {
    // Distinct networks whose claims must agree before a signature answers everyone; as many
    // claiming another song take it away again. One more than the networks an attacker is
    // assumed to hold: fewer can neither bind a signature for others nor unbind one.
    size_t confirmations = 9;
    // A confirmed signature that fewer networks than this agree on still sends a share of the
    // clients that ask for it (verifyShare, by a hash of client and signature, so each such
    // client once) to their fingerprint, whose match counts for or against it; beyond it, the
    // smaller settledVerifyShare does, so that no binding is ever beyond dispute.
    size_t verifiedNetworks = 24;
    double verifyShare = 0.25;
    double settledVerifyShare = 1.0 / 32;
    // Confirmed learned signatures kept per song. A new one takes the place of the one that the
    // fewest networks agree on only when more networks agree on the new one.
    size_t confirmedPerSong = 64;
    // Claims kept per song, of all clients together. Past it, the network that holds most of
    // the song's claims loses its oldest: a flood pushes out its own.
    size_t claimsPerSong = 256;
    // Claims kept per song from one client; that client's oldest go first, so one client cannot
    // push the others' claims out.
    size_t claimsPerSongAndClient = 8;
    // Claims kept per client over all songs, and per network; their own oldest go first.
    size_t claimsPerClient = 10000;
    size_t claimsPerNetwork = 50000;
};

// One client's claim that a signature is a song.
struct Claim {
    std::string client;   // service/ClientKey.h: whose claim it is
    std::string network;  // and the network it counts for
    uint32_t sig1 = 0;
    uint32_t sig2 = 0;
    uint32_t songId = 0;
    int64_t madeUs = 0;  // microseconds since the epoch; orders the claims
};

enum class LearnOutcome {
    Ignored,    // the signature is ingested, or the song does not exist: nothing recorded
    Claimed,    // the client's own claim; it answers that client
    Confirmed,  // enough clients agree: the signature now answers everyone
    Disputed,   // clients disagree on the signature: it answers nobody but each claimant
};

// What the check before serving found.
struct CatalogueCheck {
    std::string damage;  // empty when nothing is wrong; else what is, for the operator
    std::string extent;  // what was looked at, for the log
};

// What an index of the catalogue's fingerprints is checked against before it is used: the
// catalogue's identity, made at random when it was created (a catalogue deleted and made again,
// or another one, has another), its change counter, and the digest of its fingerprints, the
// exclusive or of every song's matching::FingerprintDigest, which the database keeps as songs
// change (a copy of the catalogue changed apart from the original has another, whatever its
// counter says). 0 for identity or digest: the store keeps none.
struct CatalogueState {
    uint64_t identity = 0;
    int64_t changes = -1;
    uint64_t digest = 0;
    bool operator==(const CatalogueState& o) const {
        return identity == o.identity && changes == o.changes && digest == o.digest;
    }
    bool operator!=(const CatalogueState& o) const { return !(*this == o); }
};

// How the songs of a catalogue are spread over the partitions of the fingerprint index
// (PostgresPartitions.h).
struct PartitionLayout {
    std::vector<int64_t> songs;  // songs of each partition; empty: the catalogue is not partitioned
    int64_t unplaced = 0;        // songs of no partition
};

// An SQLite catalogue up to this size (file and write-ahead log), about 15,000 songs, has every
// page read by the check. Reading all 430 MB of 100,000 songs took 0.3 s from the page cache but
// 6.4 s from the disk; beyond this size the check reads every table but the fingerprints, which
// are 95% of the file (20 MB at 100,000 songs).
inline constexpr uint64_t kDefaultFullCheckBytes = uint64_t{64} << 20;

class CatalogueStore {
public:
    virtual ~CatalogueStore() = default;

    // Adds the song, or updates the song of the same path: its fields, its fingerprint and its
    // ingested signature (learned signatures stay). *id receives the song's identifier.
    virtual PutOutcome PutSong(const SongInput& song, uint32_t* id) = 0;

    // The song of an ingested or confirmed signature: what anyone is told.
    std::optional<SongFields> FindBySignature(uint32_t sig1, uint32_t sig2) {
        auto entry = LookUpSignature(sig1, sig2);
        if (!entry) return std::nullopt;
        return std::move(entry->song);
    }
    // What client is told: the song of an ingested signature, else of the client's own claim,
    // else of a confirmed signature. Most queries are for ingested files: one lookup.
    std::optional<SongFields> FindBySignatureFor(const std::string& client, uint32_t sig1, uint32_t sig2) {
        auto entry = LookUpSignature(sig1, sig2);
        if (entry && entry->origin == SignatureOrigin::Ingested) return std::move(entry->song);
        if (auto claimed = LookUpClaim(client, sig1, sig2)) return claimed;
        if (entry) return std::move(entry->song);
        return std::nullopt;
    }

    // An ingested or confirmed signature with its song.
    virtual std::optional<SignatureEntry> LookUpSignature(uint32_t sig1, uint32_t sig2) = 0;
    // The song of the client's own claim on the signature.
    virtual std::optional<SongFields> LookUpClaim(const std::string& client, uint32_t sig1,
                                                  uint32_t sig2) = 0;
    virtual std::optional<SongFields> GetSong(uint32_t id) = 0;

    // Records the claims, in their order, by the rules, in one transaction: one outcome per
    // claim. Throws CatalogueError when the transaction fails; then none was recorded.
    virtual std::vector<LearnOutcome> LearnSignatures(const std::vector<Claim>& claims,
                                                      const LearningRules& rules) = 0;
    // One claim made now.
    LearnOutcome LearnSignature(const std::string& client, const std::string& network, uint32_t sig1,
                                uint32_t sig2, uint32_t songId, const LearningRules& rules);
    // One claim made now, the client counted as a network of its own.
    LearnOutcome LearnSignature(const std::string& client, uint32_t sig1, uint32_t sig2, uint32_t songId,
                                const LearningRules& rules) {
        return LearnSignature(client, client, sig1, sig2, songId, rules);
    }

    // The stamp the file at path was ingested with, if it is in the catalogue.
    virtual std::optional<FileStamp> StampOf(const std::string& path) = 0;

    // Calls fn once per song that has a fingerprint, in identifier order. The store stays locked
    // for the whole walk, so fn must not call back into the store (collect ids, look up after).
    virtual void ForEachFingerprint(
        const std::function<void(uint32_t id, std::vector<uint32_t> words)>& fn) = 0;

    // The same walk over the songs of one partition only. Only a PostgreSQL catalogue has
    // partitions: the others throw CatalogueError.
    virtual void ForEachFingerprintInPartition(
        size_t partition, const std::function<void(uint32_t id, std::vector<uint32_t> words)>& fn);

    // The partitions and how many songs each holds (none: not partitioned).
    virtual PartitionLayout Partitions() { return {}; }
    // Sets the number of partitions and places the songs of none; with rebalance (always when
    // partitions go) moves songs until the partitions differ by at most one. *moved receives the
    // songs that changed partition. Throws CatalogueError where partitions are not kept.
    virtual PartitionLayout SetPartitions(size_t count, bool rebalance, size_t* moved);

    // A number that changes whenever a song or fingerprint changes, also by another process:
    // the server rebuilds its matcher when it moves.
    virtual int64_t ChangeCounter() = 0;

    // The identity, change counter and digest, read together (CatalogueState). One small read:
    // cheap enough for every health probe.
    virtual CatalogueState State() { return CatalogueState{0, ChangeCounter(), 0}; }

    virtual size_t SongCount() = 0;

    // The catalogue as its owner manages it. Every song in identifier order.
    virtual std::vector<SongListing> ListSongs() { throw CatalogueError("this catalogue lists no songs"); }
    // Removes the song with its signatures, claims, fingerprint and partition place, as one change
    // of the catalogue; false when there is no such song.
    virtual bool RemoveSong(uint32_t) { throw CatalogueError("this catalogue removes no songs"); }
    // The song of a path (as CataloguePath names it).
    virtual std::optional<uint32_t> SongOfPath(const std::string&) {
        throw CatalogueError("this catalogue keeps no paths");
    }
    virtual CatalogueStats Stats() { throw CatalogueError("this catalogue keeps no statistics"); }
    // Copies the catalogue, as one consistent state, into a new file that another "serve" can
    // open, while servers go on reading and writing it. A file that exists is never overwritten.
    // Only an SQLite catalogue: a PostgreSQL one is backed up by pg_dump.
    virtual void BackUpTo(const std::string&) {
        throw CatalogueError("a PostgreSQL catalogue is backed up with pg_dump (see server/README.md)");
    }

    // Checks that the catalogue can be served: every table and column the server uses, and the
    // database's own consistency as far as is cheap. SQLite: the file's header against its size
    // and, up to fullCheckBytes, every page; beyond that every table but the fingerprints, whose
    // pages the matcher reads as it is built. PostgreSQL, which keeps its own pages sound: the
    // schema.
    virtual CatalogueCheck Check(uint64_t fullCheckBytes) = 0;
};

// Only a PostgreSQL catalogue is cut into partitions.
inline void CatalogueStore::ForEachFingerprintInPartition(
    size_t, const std::function<void(uint32_t id, std::vector<uint32_t> words)>&) {
    throw CatalogueError("only a PostgreSQL catalogue is cut into partitions; this one is an SQLite file");
}

inline PartitionLayout CatalogueStore::SetPartitions(size_t, bool, size_t*) {
    throw CatalogueError("only a PostgreSQL catalogue is cut into partitions; this one is an SQLite file");
}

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
