/*
 * Wraps SQLite calls so that a failed one throws and a prepared statement or transaction ends with
 * its scope. A caller prepares, binds, steps and reads the columns of the current row; a statement
 * kept for reuse goes through Reset before it is bound again.
 */
#include "catalogue/SqliteStatement.h"

#include <cstring>

#include "catalogue/CatalogueStore.h"
#include "common/LittleEndian.h"

namespace lumoreco::server {

// The message is that of the latest call on the connection, so this must run before any other call
// on db.
void ThrowSqlite(sqlite3* db, const std::string& what) {
    throw CatalogueError(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "no database"));
}

void ExecSql(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite owns the message: it is copied, then freed before the throw, which would
        // otherwise leak it.
        std::string text = message != nullptr ? message : "unknown error";
        sqlite3_free(message);
        throw CatalogueError(std::string("catalogue statement failed: ") + text);
    }
}

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
    // The length is passed because a string_view need not end in a zero.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
        ThrowSqlite(db, "cannot prepare catalogue statement");
    }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement& SqliteStatement::Bind(int index, int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) ThrowSqlite(db_, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) ThrowSqlite(db_, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, const std::string& text) {
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK) {
        ThrowSqlite(db_, "bind");
    }
    return *this;
}

SqliteStatement& SqliteStatement::BindWords(int index, const std::vector<uint32_t>& words) {
    const std::vector<unsigned char> bytes = common::Le32Bytes(words);
    // The bytes die on return, so SQLITE_TRANSIENT makes SQLite take its own copy.
    if (sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK) {
        ThrowSqlite(db_, "bind");
    }
    return *this;
}

bool SqliteStatement::Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    ThrowSqlite(db_, "catalogue statement failed");
}

void SqliteStatement::Run() {
    while (Step()) {
    }
}

void SqliteStatement::Reset() {
    // sqlite3_reset keeps the bindings, hence the second call. Its result repeats the error of the
    // last step, which Step has already thrown.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int SqliteStatement::ColumnCount() const { return sqlite3_column_count(stmt_); }

int64_t SqliteStatement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string SqliteStatement::Text(int column) const {
    // The text is fetched before its size, since the conversion to text can change the byte count.
    const auto* p = sqlite3_column_text(stmt_, column);
    const int n = sqlite3_column_bytes(stmt_, column);
    return p != nullptr ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n))
                        : std::string();
}

std::vector<uint32_t> SqliteStatement::Words(int column) const {
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    // SQLite gives a null pointer for NULL and for an empty blob; both read as no words. A blob of
    // 12 bytes gives 3.
    return common::LoadLe32Words(p, p != nullptr ? static_cast<size_t>(n) / 4 : 0);
}

SqliteTransaction::SqliteTransaction(sqlite3* db) : db_(db) { ExecSql(db_, "BEGIN IMMEDIATE"); }

SqliteTransaction::~SqliteTransaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::Commit() {
    ExecSql(db_, "COMMIT");
    // Reached only when COMMIT succeeded; after a throw open_ stays true and the destructor rolls
    // back.
    open_ = false;
}

}  // namespace lumoreco::server
