// Thin RAII around libpq: a connection, a result, parameters in binary form, a transaction.
// Every statement goes through PQexecParams with its values as parameters, never spliced into
// the SQL text; values and results travel in binary form, so texts are bytes as they are (no
// encoding checks, zero bytes included) and numbers need no parsing.
#ifndef LUMORECO_SERVER_CATALOGUE_POSTGRES_QUERY_H
#define LUMORECO_SERVER_CATALOGUE_POSTGRES_QUERY_H

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumoreco::server {

struct PgConnectionDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using PgConnection = std::unique_ptr<PGconn, PgConnectionDeleter>;

struct PgResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

// libpq's or the server's message as one line, without the line end libpq appends.
std::string PgMessageLine(const char* message);

// Connects to location; throws CatalogueError with libpq's reason, the password taken out.
PgConnection ConnectPostgres(const std::string& location);

// A connection that broke (a server restart, a network fault) is opened again. Called only
// between operations: a transaction never continues on a new connection.
void PgReconnectIfBroken(PGconn* conn);

// The values of one statement, in the order of $1, $2, ...
class PgParams {
public:
    PgParams& Bytes(std::string_view bytes);              // bytea
    PgParams& Words(const std::vector<uint32_t>& words);  // bytea of little-endian words
    PgParams& Int4(int32_t v);
    PgParams& Int8(int64_t v);
    PgParams& Float8(double v);

    int Count() const { return static_cast<int>(values_.size()); }
    const std::vector<std::string>& Values() const { return values_; }
    const std::vector<Oid>& Types() const { return types_; }

private:
    PgParams& Add(std::string value, Oid type);
    std::vector<std::string> values_;
    std::vector<Oid> types_;
};

// Runs one statement with binary results. Throws CatalogueError when the server refuses it; the
// message names what was being done and never the location's password.
PgResult PgExec(PGconn* conn, const std::string& location, const char* sql, const PgParams& params = {});

// Readers of a binary result's fields; the SQL casts each column to the type read.
int64_t PgInt8(const PGresult* r, int row, int col);
bool PgBool(const PGresult* r, int row, int col);
std::string PgBytes(const PGresult* r, int row, int col);
std::vector<uint32_t> PgWords(const PGresult* r, int row, int col);

// BEGIN on construction, ROLLBACK on destruction unless Commit() went through.
class PgTransaction {
public:
    PgTransaction(PGconn* conn, const std::string& location);
    ~PgTransaction();
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;
    void Commit();

private:
    PGconn* conn_;
    const std::string& location_;
    bool done_ = false;
};

}  // namespace lumoreco::server

#endif
