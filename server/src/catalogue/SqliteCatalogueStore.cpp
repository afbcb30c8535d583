#include "catalogue/SqliteCatalogueStore.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "catalogue/CatalogueLayout.h"
#include "catalogue/SignatureLearning.h"
#include "catalogue/SqliteStatement.h"
#include "common/LittleEndian.h"
#include "matching/ContentHash.h"

namespace lumoreco::server {

namespace {

// Each step brings the schema from version k to k + 1; index k holds step k + 1.
const char* const kSchemaSteps[] = {
    // 1: songs, their signatures and fingerprints, and a change counter.
    "CREATE TABLE songs ("
    "  id INTEGER PRIMARY KEY,"
    "  path TEXT NOT NULL UNIQUE,"
    "  title TEXT NOT NULL, artist TEXT NOT NULL, album TEXT NOT NULL,"
    "  genre TEXT NOT NULL, year TEXT NOT NULL, track TEXT NOT NULL, comment TEXT NOT NULL,"
    "  duration_sec INTEGER NOT NULL, bitrate_kbps INTEGER NOT NULL,"
    "  added_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
    "CREATE TABLE signatures ("
    "  sig1 INTEGER NOT NULL, sig2 INTEGER NOT NULL,"
    "  song_id INTEGER NOT NULL REFERENCES songs(id) ON DELETE CASCADE,"
    "  origin INTEGER NOT NULL,"
    "  seen_at INTEGER NOT NULL,"
    "  PRIMARY KEY (sig1, sig2)) WITHOUT ROWID;"
    "CREATE INDEX signatures_by_song ON signatures(song_id);"
    "CREATE TABLE fingerprints ("
    "  song_id INTEGER PRIMARY KEY REFERENCES songs(id) ON DELETE CASCADE,"
    "  words BLOB NOT NULL,"
    "  seconds REAL NOT NULL);"
    "CREATE TABLE counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT INTO counters VALUES ('changes', 0);",
    // 2: clients' claims on signatures (SignatureLearning.h), and each file's stamp. Signatures
    // learned before were taken from any one client; they become the claims of one client of
    // their own, which no address names, and answer nobody until others agree.
    "CREATE TABLE learned_claims ("
    "  sig1 INTEGER NOT NULL, sig2 INTEGER NOT NULL,"
    "  client TEXT NOT NULL,"
    "  song_id INTEGER NOT NULL REFERENCES songs(id) ON DELETE CASCADE,"
    "  seen_at INTEGER NOT NULL,"
    "  PRIMARY KEY (sig1, sig2, client)) WITHOUT ROWID;"
    "CREATE INDEX learned_claims_by_song ON learned_claims(song_id, client, seen_at);"
    "INSERT INTO learned_claims (sig1, sig2, client, song_id, seen_at)"
    "  SELECT sig1, sig2, 'schema 1', song_id, seen_at * 1000000 FROM signatures WHERE origin = 1;"
    "DELETE FROM signatures WHERE origin = 1;"
    "ALTER TABLE songs ADD COLUMN file_size INTEGER NOT NULL DEFAULT -1;"
    "ALTER TABLE songs ADD COLUMN file_modified_ns INTEGER NOT NULL DEFAULT -1;",
    // 3: each client's claims in age order, for the bound on a client's claims.
    "CREATE INDEX learned_claims_by_client ON learned_claims(client, seen_at);",
    // 4: the catalogue's identity and the digest of its fingerprints (CatalogueState), which
    // the triggers keep as rows come and go, whoever writes them; a row without its own digest
    // is refused. The rows already there get theirs from this connection's function.
    "INSERT INTO counters VALUES ('identity', random());"
    "INSERT INTO counters VALUES ('digest', 0);"
    "ALTER TABLE fingerprints ADD COLUMN digest INTEGER NOT NULL DEFAULT 0;"
    "CREATE TRIGGER fingerprints_digest_added AFTER INSERT ON fingerprints BEGIN"
    "  UPDATE counters SET value = (value | NEW.digest) & ~(value & NEW.digest) WHERE name = 'digest';"
    "END;"
    "CREATE TRIGGER fingerprints_digest_removed AFTER DELETE ON fingerprints BEGIN"
    "  UPDATE counters SET value = (value | OLD.digest) & ~(value & OLD.digest) WHERE name = 'digest';"
    "END;"
    "CREATE TRIGGER fingerprints_digest_changed AFTER UPDATE ON fingerprints BEGIN"
    "  UPDATE counters SET value = (value | OLD.digest) & ~(value & OLD.digest) WHERE name = 'digest';"
    "  UPDATE counters SET value = (value | NEW.digest) & ~(value & NEW.digest) WHERE name = 'digest';"
    "END;"
    "UPDATE fingerprints SET digest = lumoreco_fingerprint_digest(song_id, words);"
    "CREATE TRIGGER fingerprints_digest_given BEFORE INSERT ON fingerprints WHEN NEW.digest = 0 BEGIN"
    "  SELECT RAISE(ABORT, 'a fingerprint row needs its digest');"
    "END;"
    "CREATE TRIGGER fingerprints_digest_kept BEFORE UPDATE ON fingerprints WHEN NEW.digest = 0 BEGIN"
    "  SELECT RAISE(ABORT, 'a fingerprint row needs its digest');"
    "END;",
    // 5: the network each claim counts for, and how many networks stand behind a confirmed
    // signature. Claims made before count their client as its own network.
    "ALTER TABLE learned_claims ADD COLUMN network TEXT NOT NULL DEFAULT '';"
    "UPDATE learned_claims SET network = client;"
    "CREATE INDEX learned_claims_by_network ON learned_claims(network, seen_at);"
    "ALTER TABLE signatures ADD COLUMN networks INTEGER NOT NULL DEFAULT 0;",
};
constexpr int kStepCount = static_cast<int>(sizeof kSchemaSteps / sizeof kSchemaSteps[0]);
static_assert(kStepCount == kCatalogueSchemaVersion, "one schema step per version");

constexpr const char* kSongColumns =
    "s.id, s.path, s.title, s.artist, s.album, s.genre, s.year, s.track, s.comment, "
    "s.duration_sec, s.bitrate_kbps";

SongFields ReadSong(const SqliteStatement& q) {
    SongFields f;
    f.id = static_cast<uint32_t>(q.Int(0));
    f.path = q.Text(1);
    f.title = q.Text(2);
    f.artist = q.Text(3);
    f.album = q.Text(4);
    f.genre = q.Text(5);
    f.year = q.Text(6);
    f.track = q.Text(7);
    f.comment = q.Text(8);
    f.durationSec = static_cast<int32_t>(q.Int(9));
    f.bitrateKbps = static_cast<int32_t>(q.Int(10));
    return f;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t PragmaInt(sqlite3* db, const char* pragma) {
    SqliteStatement q(db, std::string("PRAGMA ") + pragma);
    return q.Step() ? q.Int(0) : 0;
}

void BumpChanges(sqlite3* db) {
    SqliteStatement(db, "UPDATE counters SET value = value + 1 WHERE name = 'changes'").Run();
}

uint32_t BigEndian32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The database header's own account of the file's length against the length it has: a file cut
// short (a copy that stopped, a full disk under a copy tool) fails here without reading it.
std::string CheckHeader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[100] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header))
        return "the file is shorter than a database header";
    if (std::memcmp(header, "SQLite format 3", 16) != 0)
        return "the file does not begin with a database header";
    const uint32_t pageSize =
        header[16] == 0 && header[17] == 1 ? 65536u : (uint32_t{header[16]} << 8) | header[17];
    const uint32_t changeCounter = BigEndian32(header + 24);
    const uint32_t pages = BigEndian32(header + 28);
    const uint32_t validFor = BigEndian32(header + 92);
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return "its size cannot be read";
    // The page count is only kept by newer writers; older ones leave validFor behind.
    if (validFor == changeCounter && uint64_t{pages} * pageSize > size) {
        return "the file holds " + std::to_string(size) + " bytes but its header counts " +
               std::to_string(uint64_t{pages} * pageSize) + ": it was cut short";
    }
    return {};
}

std::string MissingColumns(sqlite3* db) {
    return MissingFromLayout([&](const std::string& table) {
        std::vector<std::string> columns;
        SqliteStatement q(db, "SELECT name FROM pragma_table_info(?)");
        q.Bind(1, table);
        while (q.Step()) columns.push_back(q.Text(0));
        return columns;
    });
}

// The start of a check's report on one line, or empty when it says "ok".
std::string CheckReport(sqlite3* db, const std::string& pragma) {
    constexpr size_t kShownBytes = 300;
    SqliteStatement q(db, pragma);
    std::string report;
    while (q.Step()) {
        const std::string row = q.Text(0);
        if (row == "ok") break;
        for (char c : row) {
            if (report.size() >= kShownBytes) break;
            report += c == '\n' || c == '\r' ? ' ' : c;
        }
        if (report.size() >= kShownBytes) {
            report += " ...";
            break;
        }
        report += ' ';
    }
    while (!report.empty() && report.back() == ' ') report.pop_back();
    return report;
}

// lumoreco_fingerprint_digest(song_id, words): the digest of a stored row, as PutSong computes
// it, for the upgrade that gives the rows of an older catalogue theirs.
void FingerprintDigestFunction(sqlite3_context* context, int, sqlite3_value** args) {
    const auto id = static_cast<uint32_t>(sqlite3_value_int64(args[0]));
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(args[1]));
    const int n = sqlite3_value_bytes(args[1]);
    const std::vector<uint32_t> words =
        common::LoadLe32Words(bytes, bytes != nullptr ? static_cast<size_t>(n) / 4 : 0);
    sqlite3_result_int64(
        context, static_cast<sqlite3_int64>(matching::FingerprintDigest(id, words.data(), words.size())));
}

int64_t DigestValue(uint32_t songId, const std::vector<uint32_t>& words) {
    return static_cast<int64_t>(matching::FingerprintDigest(songId, words.data(), words.size()));
}

// The learning rules' statements on this connection: their $N markers are SQLite's ?N. A group
// of claims runs the same few statements many times, so each is prepared once per group.
class SqliteLearningStatements final : public LearningStatements {
public:
    explicit SqliteLearningStatements(sqlite3* db) : db_(db) {}

    LearningRows Run(const char* sql, const std::vector<LearningValue>& values) override {
        auto& prepared = prepared_[sql];
        if (!prepared) {
            std::string text(sql);
            std::replace(text.begin(), text.end(), '$', '?');
            prepared = std::make_unique<SqliteStatement>(db_, text);
        }
        SqliteStatement& q = *prepared;
        const ResetOnExit reset(q);
        for (size_t k = 0; k < values.size(); ++k) {
            const int index = static_cast<int>(k + 1);
            if (const auto* n = std::get_if<int64_t>(&values[k])) {
                q.Bind(index, *n);
            } else {
                q.Bind(index, std::get<std::string>(values[k]));
            }
        }
        LearningRows rows;
        while (q.Step()) {
            const int columns = q.ColumnCount();
            std::vector<int64_t> row;
            for (int c = 0; c < columns; ++c) row.push_back(q.Int(c));
            rows.push_back(std::move(row));
        }
        return rows;
    }

private:
    sqlite3* db_;
    // Keyed by the text's address: the rules pass the same literals every time.
    std::map<const char*, std::unique_ptr<SqliteStatement>> prepared_;
};

}  // namespace

struct SqliteCatalogueStore::RequestStatements {
    explicit RequestStatements(sqlite3* db)
        : lookUpSignature(db, std::string("SELECT ") + kSongColumns +
                                  ", g.origin, g.networks FROM signatures g JOIN songs s ON s.id = g.song_id"
                                  " WHERE g.sig1 = ? AND g.sig2 = ?"),
          lookUpClaim(db, std::string("SELECT ") + kSongColumns +
                              " FROM learned_claims g JOIN songs s ON s.id = g.song_id"
                              " WHERE g.sig1 = ? AND g.sig2 = ? AND g.client = ?"),
          getSong(db, std::string("SELECT ") + kSongColumns + " FROM songs s WHERE s.id = ?"),
          changeCounter(db, "SELECT value FROM counters WHERE name = 'changes'"),
          state(db,
                "SELECT (SELECT value FROM counters WHERE name = 'identity'),"
                " (SELECT value FROM counters WHERE name = 'changes'),"
                " (SELECT value FROM counters WHERE name = 'digest')") {}

    SqliteStatement lookUpSignature;
    SqliteStatement lookUpClaim;
    SqliteStatement getSong;
    SqliteStatement changeCounter;
    SqliteStatement state;
};

SqliteCatalogueStore::SqliteCatalogueStore(const std::string& path, OpenMode mode) : path_(path) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    if (!exists && mode == OpenMode::MustExist) {
        throw CatalogueError("catalogue '" + path +
                             "' does not exist; create it with: lumoreco-server add --db " + path +
                             " PATH...");
    }
    if (exists && std::filesystem::is_directory(path, ec)) {
        throw CatalogueError("catalogue '" + path + "' is a directory, not a database file");
    }
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
    if (mode == OpenMode::CreateIfMissing) flags |= SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw CatalogueError("cannot open catalogue '" + path + "': " + message);
    }
    sqlite3_busy_timeout(db_, 5000);
    sqlite3_create_function(db_, "lumoreco_fingerprint_digest", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                            nullptr, FingerprintDigestFunction, nullptr, nullptr);
    try {
        CheckAndUpgradeSchema(!exists);
        requests_ = std::make_unique<RequestStatements>(db_);
    } catch (...) {
        Close();
        throw;
    }
}

SqliteCatalogueStore::~SqliteCatalogueStore() { Close(); }

void SqliteCatalogueStore::Close() {
    // A connection with statements left open does not close.
    requests_.reset();
    sqlite3_close(db_);
    db_ = nullptr;
    sqlite3_close(learner_);
    learner_ = nullptr;
}

sqlite3* SqliteCatalogueStore::OpenConnection(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
        SQLITE_OK) {
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw CatalogueError("cannot open catalogue '" + path + "': " + message);
    }
    sqlite3_busy_timeout(db, 5000);
    try {
        ExecSql(db, "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    return db;
}

void SqliteCatalogueStore::CheckAndUpgradeSchema(bool created) {
    // The first read of the file tells a database from anything else.
    int64_t appId = 0;
    int64_t version = 0;
    int64_t objects = 0;
    try {
        appId = PragmaInt(db_, "application_id");
        version = PragmaInt(db_, "user_version");
        SqliteStatement q(db_, "SELECT count(*) FROM sqlite_schema");
        objects = q.Step() ? q.Int(0) : 0;
    } catch (const CatalogueError& e) {
        // A database whose first reads fail is damaged; anything else is not a database.
        const std::string header = CheckHeader(path_);
        if (header.find("database header") == std::string::npos) {
            throw CatalogueError("catalogue '" + path_ +
                                 "' is damaged: " + (header.empty() ? e.what() : header));
        }
        throw CatalogueError("'" + path_ + "' is not a catalogue: not an SQLite database file");
    }
    const bool empty = appId == 0 && version == 0 && objects == 0;
    if (empty && !created) {
        // An existing file with nothing in it: zero length, or an empty database. Only "add"
        // may make it a catalogue; serving it would answer nothing, which hides the mistake.
        throw CatalogueError("'" + path_ +
                             "' is an empty database, not a catalogue; fill it with: "
                             "lumoreco-server add --db " +
                             path_ + " PATH...");
    }
    if (!empty && appId != kCatalogueApplicationId) {
        throw CatalogueError("'" + path_ + "' is an SQLite database of some other program, not a catalogue");
    }
    if (version > kCatalogueSchemaVersion) {
        throw CatalogueError("catalogue '" + path_ + "' has schema version " + std::to_string(version) +
                             ", newer than this server's " + std::to_string(kCatalogueSchemaVersion));
    }

    // WAL lets the server read while "add" writes; FULL sync makes every commit durable.
    {
        SqliteStatement q(db_, "PRAGMA journal_mode=WAL");
        if (!q.Step() || q.Text(0) != "wal") {
            throw CatalogueError("catalogue '" + path_ + "' cannot be put in WAL mode");
        }
    }
    ExecSql(db_, "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");

    if (version == kCatalogueSchemaVersion) {
        // The statements prepared next name these columns; a file that lacks one is said so.
        if (const std::string missing = MissingColumns(db_); !missing.empty()) {
            throw CatalogueError("catalogue '" + path_ + "' is damaged: " + missing);
        }
        return;
    }
    SqliteTransaction tx(db_);
    if (empty) {
        ExecSql(db_, ("PRAGMA application_id=" + std::to_string(kCatalogueApplicationId)).c_str());
    }
    for (int64_t v = version; v < kCatalogueSchemaVersion; ++v) ExecSql(db_, kSchemaSteps[v]);
    ExecSql(db_, ("PRAGMA user_version=" + std::to_string(kCatalogueSchemaVersion)).c_str());
    tx.Commit();
}

PutOutcome SqliteCatalogueStore::PutSong(const SongInput& song, uint32_t* id) {
    std::lock_guard<std::mutex> lock(mutex_);
    SqliteTransaction tx(db_);
    const SongFields& f = song.fields;
    const int64_t now = Now();

    int64_t songId = 0;
    {
        SqliteStatement q(db_, "SELECT id FROM songs WHERE path = ?");
        q.Bind(1, f.path);
        if (q.Step()) songId = q.Int(0);
    }
    if (songId == 0 && song.sameAs != 0) {
        // The same song under another path: it takes this one.
        SqliteStatement q(db_, "SELECT id FROM songs WHERE id = ?");
        q.Bind(1, int64_t{song.sameAs});
        if (q.Step()) songId = q.Int(0);
    }
    const PutOutcome outcome = songId != 0 ? PutOutcome::Updated : PutOutcome::Added;
    if (songId == 0) {
        SqliteStatement q(db_,
                          "INSERT INTO songs (path, title, artist, album, genre, year, track, "
                          "comment, duration_sec, bitrate_kbps, added_at, updated_at, file_size, "
                          "file_modified_ns) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        q.Bind(1, f.path).Bind(2, f.title).Bind(3, f.artist).Bind(4, f.album).Bind(5, f.genre);
        q.Bind(6, f.year).Bind(7, f.track).Bind(8, f.comment).Bind(9, int64_t{f.durationSec});
        q.Bind(10, int64_t{f.bitrateKbps}).Bind(11, now).Bind(12, now).Bind(13, song.stamp.size);
        q.Bind(14, song.stamp.modifiedNs).Run();
        songId = sqlite3_last_insert_rowid(db_);
    } else {
        SqliteStatement q(db_,
                          "UPDATE songs SET title = ?, artist = ?, album = ?, genre = ?, year = ?, "
                          "track = ?, comment = ?, duration_sec = ?, bitrate_kbps = ?, "
                          "updated_at = ?, file_size = ?, file_modified_ns = ?, path = ? WHERE id = ?");
        q.Bind(1, f.title).Bind(2, f.artist).Bind(3, f.album).Bind(4, f.genre).Bind(5, f.year);
        q.Bind(6, f.track).Bind(7, f.comment).Bind(8, int64_t{f.durationSec});
        q.Bind(9, int64_t{f.bitrateKbps}).Bind(10, now).Bind(11, song.stamp.size);
        q.Bind(12, song.stamp.modifiedNs).Bind(13, f.path).Bind(14, songId).Run();
    }

    // The file's own signature replaces whatever it had from an earlier ingest; a signature
    // that some other song holds moves here, since this file is the one that has it.
    SqliteStatement(db_, "DELETE FROM signatures WHERE song_id = ? AND origin = 0").Bind(1, songId).Run();
    if (song.hasSignature && (song.sig1 != 0 || song.sig2 != 0)) {
        SqliteStatement q(db_,
                          "INSERT OR REPLACE INTO signatures (sig1, sig2, song_id, origin, seen_at) "
                          "VALUES (?, ?, ?, 0, ?)");
        q.Bind(1, int64_t{song.sig1}).Bind(2, int64_t{song.sig2}).Bind(3, songId).Bind(4, now).Run();
    }

    if (song.fingerprint.empty()) {
        SqliteStatement(db_, "DELETE FROM fingerprints WHERE song_id = ?").Bind(1, songId).Run();
    } else {
        // An update in place, not a replace: a replaced row would leave the digest's triggers
        // out.
        SqliteStatement q(db_,
                          "INSERT INTO fingerprints (song_id, words, seconds, digest) VALUES (?, ?, ?, ?) "
                          "ON CONFLICT (song_id) DO UPDATE SET words = excluded.words, "
                          "seconds = excluded.seconds, digest = excluded.digest");
        q.Bind(1, songId).BindWords(2, song.fingerprint).Bind(3, song.fingerprintSeconds);
        q.Bind(4, DigestValue(static_cast<uint32_t>(songId), song.fingerprint)).Run();
    }
    BumpChanges(db_);
    tx.Commit();
    if (id != nullptr) *id = static_cast<uint32_t>(songId);
    return outcome;
}

std::optional<SignatureEntry> SqliteCatalogueStore::LookUpSignature(uint32_t sig1, uint32_t sig2) {
    std::lock_guard<std::mutex> lock(mutex_);
    SqliteStatement& q = requests_->lookUpSignature;
    const ResetOnExit reset(q);
    q.Bind(1, int64_t{sig1}).Bind(2, int64_t{sig2});
    if (!q.Step()) return std::nullopt;
    SignatureEntry entry;
    entry.song = ReadSong(q);
    entry.origin = q.Int(11) == 0 ? SignatureOrigin::Ingested : SignatureOrigin::Learned;
    entry.networks = static_cast<size_t>(std::max<int64_t>(q.Int(12), 0));
    return entry;
}

std::optional<SongFields> SqliteCatalogueStore::GetSong(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    SqliteStatement& q = requests_->getSong;
    const ResetOnExit reset(q);
    q.Bind(1, int64_t{id});
    if (!q.Step()) return std::nullopt;
    return ReadSong(q);
}

std::optional<SongFields> SqliteCatalogueStore::LookUpClaim(const std::string& client, uint32_t sig1,
                                                            uint32_t sig2) {
    std::lock_guard<std::mutex> lock(mutex_);
    SqliteStatement& q = requests_->lookUpClaim;
    const ResetOnExit reset(q);
    q.Bind(1, int64_t{sig1}).Bind(2, int64_t{sig2}).Bind(3, client);
    if (!q.Step()) return std::nullopt;
    return ReadSong(q);
}

std::vector<LearnOutcome> SqliteCatalogueStore::LearnSignatures(const std::vector<Claim>& claims,
                                                                const LearningRules& rules) {
    // Learning writes on a connection of its own, so that the queries on the other one read
    // (WAL) while a group of claims is written and synced.
    std::lock_guard<std::mutex> lock(learnMutex_);
    if (learner_ == nullptr) learner_ = OpenConnection(path_);
    std::vector<LearnOutcome> outcomes;
    outcomes.reserve(claims.size());
    SqliteTransaction tx(learner_);
    {
        SqliteLearningStatements statements(learner_);
        for (const Claim& claim : claims) outcomes.push_back(ApplyClaim(statements, claim, rules));
    }
    tx.Commit();
    return outcomes;
}

std::optional<FileStamp> SqliteCatalogueStore::StampOf(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    SqliteStatement q(db_, "SELECT file_size, file_modified_ns FROM songs WHERE path = ?");
    q.Bind(1, path);
    if (!q.Step()) return std::nullopt;
    FileStamp stamp;
    stamp.size = q.Int(0);
    stamp.modifiedNs = q.Int(1);
    return stamp;
}

void SqliteCatalogueStore::ForEachFingerprint(
    const std::function<void(uint32_t id, std::vector<uint32_t> words)>& fn) {
    // Reading every fingerprint takes a while in a large catalogue. It runs on a connection of
    // its own, which WAL lets read beside the main one, so signature queries are not held up
    // while the server rebuilds its matcher.
    sqlite3* reader = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &reader, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        const std::string message = reader != nullptr ? sqlite3_errmsg(reader) : "out of memory";
        sqlite3_close(reader);
        throw CatalogueError("cannot read catalogue '" + path_ + "': " + message);
    }
    sqlite3_busy_timeout(reader, 5000);
    try {
        SqliteStatement q(reader, "SELECT song_id, words FROM fingerprints ORDER BY song_id");
        while (q.Step()) fn(static_cast<uint32_t>(q.Int(0)), q.Words(1));
    } catch (...) {
        sqlite3_close(reader);
        throw;
    }
    sqlite3_close(reader);
}

int64_t SqliteCatalogueStore::ChangeCounter() {
    std::lock_guard<std::mutex> lock(mutex_);
    SqliteStatement& q = requests_->changeCounter;
    const ResetOnExit reset(q);
    return q.Step() ? q.Int(0) : 0;
}

CatalogueState SqliteCatalogueStore::State() {
    std::lock_guard<std::mutex> lock(mutex_);
    SqliteStatement& q = requests_->state;
    const ResetOnExit reset(q);
    CatalogueState state;
    if (q.Step()) {
        state.identity = static_cast<uint64_t>(q.Int(0));
        state.changes = q.Int(1);
        state.digest = static_cast<uint64_t>(q.Int(2));
    }
    return state;
}

size_t SqliteCatalogueStore::SongCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    SqliteStatement q(db_, "SELECT count(*) FROM songs");
    return q.Step() ? static_cast<size_t>(q.Int(0)) : 0;
}

}  // namespace lumoreco::server

namespace lumoreco::server {

CatalogueCheck SqliteCatalogueStore::Check(uint64_t fullCheckBytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    CatalogueCheck result;
    try {
        CheckPages(fullCheckBytes, result);
    } catch (const CatalogueError& e) {
        // Pages so damaged that reading them fails outright.
        result.damage = e.what();
    }
    return result;
}

void SqliteCatalogueStore::CheckPages(uint64_t fullCheckBytes, CatalogueCheck& result) {
    result.damage = CheckHeader(path_);
    if (!result.damage.empty()) return;
    result.damage = MissingColumns(db_);
    if (!result.damage.empty()) return;
    {
        SqliteStatement q(db_, "SELECT count(*) FROM counters WHERE name = 'changes'");
        if (!q.Step() || q.Int(0) != 1) {
            result.damage = "the change counter is missing";
            return;
        }
    }
    {
        SqliteStatement q(db_, "SELECT count(*) FROM counters WHERE name IN ('identity', 'digest')");
        if (!q.Step() || q.Int(0) != 2) {
            result.damage = "the catalogue's identity or digest is missing";
            return;
        }
    }
    std::error_code ec;
    uint64_t bytes = std::filesystem::file_size(path_, ec);
    if (const uint64_t wal = std::filesystem::file_size(path_ + "-wal", ec); !ec) bytes += wal;
    if (bytes <= fullCheckBytes) {
        result.extent = "every page";
        result.damage = CheckReport(db_, "PRAGMA quick_check");
        return;
    }
    result.extent = "every page but the fingerprints': the file is over " +
                    std::to_string(fullCheckBytes >> 20) + " MiB, --full-check reads them too";
    for (const TableLayout& table : CatalogueTables()) {
        if (std::string(table.name) == "fingerprints") continue;
        result.damage = CheckReport(db_, std::string("PRAGMA quick_check(") + table.name + ")");
        if (!result.damage.empty()) return;
    }
}

}  // namespace lumoreco::server
