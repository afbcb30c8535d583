/*
 * Keeps one row per absolute path in an SQLite table. Open comes first: it makes the folder,
 * checks that the file is new or its own, and creates the table. The lookups and changes then each
 * prepare their own statement, and a change is its own transaction unless the caller puts it
 * between Begin and Commit. Find hands back the row as stored, so it takes EntryMatches to tell
 * whether the row still describes the file. Error text gathers in lastError_, which a later
 * success does not clear.
 */
#include "FingerprintStore.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/LittleEndian.h"

namespace lumoreco::cli {
namespace {

// Open refuses a store with a higher number than this. A lower one is stamped with this number,
// but CREATE TABLE IF NOT EXISTS does not alter an existing table, so a changed layout needs its
// own migration step.
constexpr int kSchemaVersion = 1;
// Tells our store apart from any other SQLite file a person may point --store at.
constexpr int kApplicationId = 0x4C524346;  // "LRCF"

// The length check makes SQLite reject a fingerprint of any other size.
constexpr const char* kCreateSchema =
    "CREATE TABLE IF NOT EXISTS fingerprints ("
    "  path TEXT PRIMARY KEY NOT NULL,"
    "  size INTEGER NOT NULL,"
    "  mtime_ns INTEGER NOT NULL,"
    "  sig1 INTEGER NOT NULL,"
    "  sig2 INTEGER NOT NULL,"
    "  answer_id INTEGER NOT NULL,"
    "  fingerprint BLOB NOT NULL CHECK (length(fingerprint) = 1024),"
    "  stored_at INTEGER NOT NULL DEFAULT (strftime('%s','now')))";

// Little-endian on disk whatever the machine, so a store can be copied between machines.
std::array<unsigned char, 1024> PackFingerprint(const Fingerprint& fp) {
    // 1024 bytes are 256 words of 4 bytes; the table's check and Find rely on the same size.
    static_assert(sizeof(Fingerprint) == 1024, "a stored fingerprint is 1024 bytes");
    std::array<unsigned char, 1024> bytes{};
    common::StoreLe32Words(fp.data(), fp.size(), bytes.data());
    return bytes;
}

// The caller must have checked that 1024 bytes are there. Word 1, for example, comes from bytes 4
// to 7.
Fingerprint UnpackFingerprint(const unsigned char* bytes) {
    Fingerprint fp{};
    for (size_t i = 0; i < fp.size(); ++i) fp[i] = common::LoadLe32(bytes + 4 * i);
    return fp;
}

// Owns one prepared statement for a scope. When preparing fails the pointer stays null, which the
// bool test shows and finalize accepts.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Gives -1 when the query fails or has no row, so Open can tell failure from the 0 of a fresh
// file.
int QueryInt(sqlite3* db, const char* sql) {
    Statement st(db, sql);
    if (st && sqlite3_step(st.get()) == SQLITE_ROW) return sqlite3_column_int(st.get(), 0);
    return -1;
}

}  // namespace

bool EntryMatches(const StoredFingerprint& entry, const FileFacts& now, uint32_t sig1, uint32_t sig2) {
    if (entry.facts.size != now.size || entry.facts.mtimeNs != now.mtimeNs) return false;
    // Words of 0, 0 on either side leave size and time to decide. A stored 5, 7 matches a query of
    // 0, 0 but not one of 5, 8.
    bool bothKnowSignature = (entry.sig1 != 0 || entry.sig2 != 0) && (sig1 != 0 || sig2 != 0);
    return !bothKnowSignature || (entry.sig1 == sig1 && entry.sig2 == sig2);
}

std::string DefaultStorePath() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // The XDG rules say a relative value is to be ignored.
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/lumoreco/fingerprints.sqlite";
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset; otherwise the path would start at the root.
    if (home != nullptr && home[0] != '\0')
        return std::string(home) + "/.local/share/lumoreco/fingerprints.sqlite";
    return {};
}

std::unique_ptr<FingerprintStore> FingerprintStore::Open(const std::string& path, std::string& error) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has no parent, and there is no folder to create.
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            error = "cannot create the folder " + parent.string() + ": " + ec.message();
            return nullptr;
        }
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // A failed open can still return a handle. It holds the error text, so the message is
        // built before the handle is closed.
        error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    // From here the store owns the handle, and every early return closes it.
    std::unique_ptr<FingerprintStore> store(new FingerprintStore(db));
    // Waits up to five seconds for another connection's lock before giving up as busy.
    sqlite3_busy_timeout(db, 5000);

    int appId = QueryInt(db, "PRAGMA application_id");
    int version = QueryInt(db, "PRAGMA user_version");
    int tables = QueryInt(db, "SELECT count(*) FROM sqlite_master");
    // SQLite reads the file only when first queried, so a file that is no database passes the open
    // and is caught here.
    if (appId < 0 || tables < 0) {
        error = path + " is not a fingerprint store: " + sqlite3_errmsg(db);
        return nullptr;
    }
    // A file without tables is taken as new whatever its id; one with tables must carry ours.
    if (tables > 0 && appId != kApplicationId) {
        error = path + " is not a lumoreco fingerprint store";
        return nullptr;
    }
    if (appId == kApplicationId && version > kSchemaVersion) {
        error = path + " was written by a newer lumoreco (store version " + std::to_string(version) + ")";
        return nullptr;
    }
    // WAL is set before BEGIN because SQLite cannot switch to it inside a transaction. Table, id
    // and version are committed together, so an interrupted setup cannot leave a table without the
    // id, which the next Open would refuse.
    const std::string setup = std::string("PRAGMA journal_mode=WAL; BEGIN; ") + kCreateSchema +
                              "; PRAGMA application_id=" + std::to_string(kApplicationId) +
                              "; PRAGMA user_version=" + std::to_string(kSchemaVersion) + "; COMMIT;";
    if (!store->Exec(setup.c_str())) {
        error = "cannot set up " + path + ": " + store->lastError_;
        return nullptr;
    }
    return store;
}

FingerprintStore::~FingerprintStore() { sqlite3_close(db_); }

bool FingerprintStore::Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    // The text is saved before the rollback, which would overwrite the connection's own message.
    lastError_ = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    // Ends a transaction that the failed SQL left open. Begin must not be nested: the second one
    // fails, and this undoes the first.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

std::optional<StoredFingerprint> FingerprintStore::Find(const std::string& absolutePath) {
    Statement st(
        db_, "SELECT size, mtime_ns, sig1, sig2, answer_id, fingerprint FROM fingerprints WHERE path = ?");
    if (!st) {
        lastError_ = sqlite3_errmsg(db_);
        return std::nullopt;
    }
    sqlite3_bind_text(st.get(), 1, absolutePath.c_str(), static_cast<int>(absolutePath.size()),
                      SQLITE_TRANSIENT);
    if (sqlite3_step(st.get()) != SQLITE_ROW) return std::nullopt;
    // Checked before unpacking, which reads 1024 bytes without looking at the length.
    if (sqlite3_column_bytes(st.get(), 5) != 1024) return std::nullopt;
    StoredFingerprint e;
    e.facts.absolutePath = absolutePath;
    e.facts.size = sqlite3_column_int64(st.get(), 0);
    e.facts.mtimeNs = sqlite3_column_int64(st.get(), 1);
    // Signature words are stored as 64-bit integers, so 4294967295 stays positive and comes back
    // whole.
    e.sig1 = static_cast<uint32_t>(sqlite3_column_int64(st.get(), 2));
    e.sig2 = static_cast<uint32_t>(sqlite3_column_int64(st.get(), 3));
    e.answerId = static_cast<int32_t>(sqlite3_column_int64(st.get(), 4));
    e.fingerprint = UnpackFingerprint(static_cast<const unsigned char*>(sqlite3_column_blob(st.get(), 5)));
    return e;
}

// Replaces the whole row for a path already stored; stored_at is not listed, so it starts afresh.
bool FingerprintStore::Put(const StoredFingerprint& e) {
    Statement st(
        db_,
        "INSERT OR REPLACE INTO fingerprints (path, size, mtime_ns, sig1, sig2, answer_id, fingerprint)"
        " VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!st) {
        lastError_ = sqlite3_errmsg(db_);
        return false;
    }
    const std::string& path = e.facts.absolutePath;
    std::array<unsigned char, 1024> bytes = PackFingerprint(e.fingerprint);
    sqlite3_bind_text(st.get(), 1, path.c_str(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st.get(), 2, e.facts.size);
    sqlite3_bind_int64(st.get(), 3, e.facts.mtimeNs);
    sqlite3_bind_int64(st.get(), 4, e.sig1);
    sqlite3_bind_int64(st.get(), 5, e.sig2);
    sqlite3_bind_int64(st.get(), 6, e.answerId);
    sqlite3_bind_blob(st.get(), 7, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.get()) != SQLITE_DONE) {
        lastError_ = sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

// Removing a path that has no row succeeds too.
bool FingerprintStore::Remove(const std::string& absolutePath) {
    Statement st(db_, "DELETE FROM fingerprints WHERE path = ?");
    if (!st) {
        lastError_ = sqlite3_errmsg(db_);
        return false;
    }
    sqlite3_bind_text(st.get(), 1, absolutePath.c_str(), static_cast<int>(absolutePath.size()),
                      SQLITE_TRANSIENT);
    if (sqlite3_step(st.get()) != SQLITE_DONE) {
        lastError_ = sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

// Zeroes the signature words because the new ones are not known here, which leaves EntryMatches to
// go by size and time. A path without a row changes nothing and still gives true.
bool FingerprintStore::Refresh(const FileFacts& now) {
    Statement st(db_, "UPDATE fingerprints SET size = ?, mtime_ns = ?, sig1 = 0, sig2 = 0 WHERE path = ?");
    if (!st) {
        lastError_ = sqlite3_errmsg(db_);
        return false;
    }
    sqlite3_bind_int64(st.get(), 1, now.size);
    sqlite3_bind_int64(st.get(), 2, now.mtimeNs);
    sqlite3_bind_text(st.get(), 3, now.absolutePath.c_str(), static_cast<int>(now.absolutePath.size()),
                      SQLITE_TRANSIENT);
    if (sqlite3_step(st.get()) != SQLITE_DONE) {
        lastError_ = sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

}  // namespace lumoreco::cli
