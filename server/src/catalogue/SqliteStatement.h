// A thin RAII layer over the SQLite C interface: one prepared statement, and a transaction that
// rolls back unless committed. Errors throw CatalogueError with SQLite's message.
#ifndef LUMORECO_SERVER_CATALOGUE_SQLITE_STATEMENT_H
#define LUMORECO_SERVER_CATALOGUE_SQLITE_STATEMENT_H

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumoreco::server {

[[noreturn]] void ThrowSqlite(sqlite3* db, const std::string& what);

// Runs SQL text without results (several statements allowed).
void ExecSql(sqlite3* db, const char* sql);

class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    SqliteStatement& Bind(int index, int64_t value);
    SqliteStatement& Bind(int index, double value);
    SqliteStatement& Bind(int index, const std::string& text);
    SqliteStatement& BindWords(int index, const std::vector<uint32_t>& words);

    // true while a row is there; false when done.
    bool Step();
    // Steps a statement that returns no row.
    void Run();
    // Makes the statement ready to run again, without bindings.
    void Reset();

    int ColumnCount() const;
    int64_t Int(int column) const;
    std::string Text(int column) const;
    // A blob of little-endian 32-bit words.
    std::vector<uint32_t> Words(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Resets a statement that is kept for reuse when the scope that ran it ends, whatever way it
// ends: a statement left on a row holds its read transaction open, which in WAL mode keeps the
// connection on an old snapshot of the file.
class ResetOnExit {
public:
    explicit ResetOnExit(SqliteStatement& statement) : statement_(statement) {}
    ~ResetOnExit() { statement_.Reset(); }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    SqliteStatement& statement_;
};

class SqliteTransaction {
public:
    explicit SqliteTransaction(sqlite3* db);  // BEGIN IMMEDIATE: writers queue up front
    ~SqliteTransaction();                     // ROLLBACK unless committed
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    void Commit();

private:
    sqlite3* db_;
    bool open_ = true;
};

}  // namespace lumoreco::server

#endif
