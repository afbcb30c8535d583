/*
 * Turns C++ values into PostgreSQL's binary wire format, runs statements through libpq and reads
 * binary results back. Parameters are collected in PgParams, PgExec hands them to the server, and
 * the field readers decode the PgResult it returns. Failed connections and statements end as a
 * CatalogueError whose text has been flattened to one line and stripped of the location's secrets.
 * PgTransaction sends its BEGIN and COMMIT through the same PgExec, so they fail in the same way.
 */
#include "catalogue/PostgresQuery.h"

#include <cstring>

#include "catalogue/CatalogueStore.h"
#include "catalogue/PostgresLocation.h"
#include "common/LittleEndian.h"

namespace lumoreco::server {

namespace {

// Type identifiers of the built-in types (pg_type.oid), fixed since PostgreSQL's beginnings.
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt4Oid = 23;
constexpr Oid kFloat8Oid = 701;

// Fills from the last byte backwards, lowest bits first: 258 in 4 bytes becomes 00 00 01 02, the
// order PostgreSQL uses for binary numbers.
std::string BigEndian(uint64_t v, int bytes) {
    std::string out(static_cast<size_t>(bytes), '\0');
    for (int k = bytes - 1; k >= 0; --k) {
        out[static_cast<size_t>(k)] = static_cast<char>(v & 0xFF);
        v >>= 8;
    }
    return out;
}

uint64_t FromBigEndian(const char* p, int bytes) {
    uint64_t v = 0;
    // Without the unsigned cast, a byte such as 0xFF could sign-extend and overwrite the higher
    // bytes already gathered.
    for (int k = 0; k < bytes; ++k) v = (v << 8) | static_cast<unsigned char>(p[k]);
    return v;
}

}  // namespace

// Null, empty or blank input gives "unknown error". "a\n\tb\n" becomes "a b": the end is trimmed
// first, then each line break and its indent shrink to one space.
std::string PgMessageLine(const char* message) {
    std::string m = message != nullptr ? message : "";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    // libpq continues a message on an indented line ("\n\tIs the server running..."): one line
    // reads better in a log.
    std::string line;
    for (size_t i = 0; i < m.size(); ++i) {
        if (m[i] != '\n') {
            line += m[i];
            continue;
        }
        while (i + 1 < m.size() && (m[i + 1] == '\t' || m[i + 1] == ' ')) ++i;
        line += ' ';
    }
    return line.empty() ? "unknown error" : line;
}

namespace {

// Guards the fixed-width readers: a NULL or a column of another width, such as an int4 read as
// int8, throws before its bytes are decoded.
void CheckField(const PGresult* r, int row, int col, int bytes) {
    if (PQgetisnull(r, row, col) || PQgetlength(r, row, col) != bytes) {
        throw CatalogueError("unexpected value in column " + std::to_string(col) + " of a catalogue query");
    }
}

// Notices (of the server's own, never carrying a location) would interleave with the request log.
void IgnoreNotice(void*, const char*) {}

}  // namespace

PgConnection ConnectPostgres(const std::string& location) {
    PgConnection conn(PQconnectdb(location.c_str()));
    // libpq returns null only when it cannot allocate the connection object; other failures return
    // an object that holds the reason and must still be freed.
    if (!conn) throw CatalogueError("cannot connect to catalogue: out of memory");
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        throw CatalogueError("cannot connect to catalogue '" + ShownLocation(location) + "': " +
                             RedactLocationSecrets(PgMessageLine(PQerrorMessage(conn.get())), location));
    }
    PQsetNoticeProcessor(conn.get(), IgnoreNotice, nullptr);
    return conn;
}

void PgReconnectIfBroken(PGconn* conn) {
    // PQreset reconnects within the same PGconn, so pointers to it stay valid. PQstatus reports
    // only what libpq has already noticed and sends nothing to the server.
    if (PQstatus(conn) == CONNECTION_BAD) PQreset(conn);
}

PgParams& PgParams::Add(std::string value, Oid type) {
    values_.push_back(std::move(value));
    types_.push_back(type);
    return *this;
}

PgParams& PgParams::Bytes(std::string_view bytes) { return Add(std::string(bytes), kByteaOid); }

PgParams& PgParams::Words(const std::vector<uint32_t>& words) {
    // The words are opaque bytes to the server, so they keep little-endian order, unlike the
    // numeric parameters below; PgWords reads them back the same way.
    const std::vector<unsigned char> bytes = common::Le32Bytes(words);
    return Add(std::string(bytes.begin(), bytes.end()), kByteaOid);
}

// The unsigned cast keeps the two's complement bits: -1 is sent as FF FF FF FF.
PgParams& PgParams::Int4(int32_t v) { return Add(BigEndian(static_cast<uint32_t>(v), 4), kInt4Oid); }
PgParams& PgParams::Int8(int64_t v) { return Add(BigEndian(static_cast<uint64_t>(v), 8), kInt8Oid); }

PgParams& PgParams::Float8(double v) {
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof v, "float8 is 64 bits");
    // Copies the bit pattern, not the numeric value: 1.0 is sent as 3F F0 followed by six zero
    // bytes.
    std::memcpy(&bits, &v, sizeof bits);
    return Add(BigEndian(bits, 8), kFloat8Oid);
}

PgResult PgExec(PGconn* conn, const std::string& location, const char* sql, const PgParams& params) {
    const int n = params.Count();
    // These pointers refer to strings owned by params, which must stay unchanged until
    // PQexecParams returns.
    std::vector<const char*> values(static_cast<size_t>(n));
    std::vector<int> lengths(static_cast<size_t>(n));
    // Format 1 marks a parameter as binary, which makes libpq use the explicit length instead of
    // stopping at a zero byte.
    std::vector<int> formats(static_cast<size_t>(n), 1);
    for (int i = 0; i < n; ++i) {
        values[static_cast<size_t>(i)] = params.Values()[static_cast<size_t>(i)].data();
        lengths[static_cast<size_t>(i)] = static_cast<int>(params.Values()[static_cast<size_t>(i)].size());
    }
    PgResult result(
        PQexecParams(conn, sql, n, params.Types().data(), values.data(), lengths.data(), formats.data(), 1));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        // The server's own sentence, without the "ERROR:" and DETAIL lines around it.
        const char* primary = result ? PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        // The text belongs to the result or the connection; PgMessageLine copies it before the
        // throw releases the result.
        const char* message = primary != nullptr ? primary
                              : result           ? PQresultErrorMessage(result.get())
                                                 : PQerrorMessage(conn);
        throw CatalogueError("catalogue '" + ShownLocation(location) +
                             "': " + RedactLocationSecrets(PgMessageLine(message), location));
    }
    return result;
}

int64_t PgInt8(const PGresult* r, int row, int col) {
    CheckField(r, row, col, 8);
    return static_cast<int64_t>(FromBigEndian(PQgetvalue(r, row, col), 8));
}

bool PgBool(const PGresult* r, int row, int col) {
    CheckField(r, row, col, 1);
    return PQgetvalue(r, row, col)[0] != 0;
}

// Does no NULL check: a NULL field has length 0 and reads as an empty string.
std::string PgBytes(const PGresult* r, int row, int col) {
    return std::string(PQgetvalue(r, row, col), static_cast<size_t>(PQgetlength(r, row, col)));
}

std::vector<uint32_t> PgWords(const PGresult* r, int row, int col) {
    const auto* p = reinterpret_cast<const unsigned char*>(PQgetvalue(r, row, col));
    // Counts whole words only: 10 bytes give 2 words, and the last 2 bytes are ignored.
    const size_t count = static_cast<size_t>(PQgetlength(r, row, col)) / 4;
    return common::LoadLe32Words(p, count);
}

// Keeps a reference to location, so that string must outlive the transaction. If BEGIN throws, the
// destructor does not run.
PgTransaction::PgTransaction(PGconn* conn, const std::string& location) : conn_(conn), location_(location) {
    PgExec(conn_, location_, "BEGIN");
}

PgTransaction::~PgTransaction() {
    if (done_) return;
    // A failed statement has aborted the transaction already; ROLLBACK ends it either way. A
    // broken connection has nothing to roll back.
    PgResult(PQexecParams(conn_, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 1));
}

void PgTransaction::Commit() {
    PgExec(conn_, location_, "COMMIT");
    // Reached only when PgExec returns; if COMMIT throws, done_ stays false and the destructor
    // sends ROLLBACK.
    done_ = true;
}

}  // namespace lumoreco::server
