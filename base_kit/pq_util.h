#pragma once
// Small libpq helpers shared by the connection object and the engines, which
// receive a raw PGconn*. Failures throw DatabaseError whose what() is the
// server's text without its "ERROR:  " prefix and trailing newline.
#include "errors.h"
#include "pq_stop.h"

#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base_kit {

struct PgResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

struct PgConnDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using PgConn = std::unique_ptr<PGconn, PgConnDeleter>;

// An error the server reported, with its SQLSTATE ("" when libpq made it up).
class PgServerError : public DatabaseError {
public:
    PgServerError(const std::string& text, std::string sqlstate) : DatabaseError(text), sqlstate_(std::move(sqlstate)) {}
    const std::string& sqlstate() const { return sqlstate_; }

private:
    std::string sqlstate_;
};

// A text parameter; nullopt is SQL NULL.
using PgParam = std::optional<std::string>;

// The error text of a failed result (severity prefix and trailing newline removed).
std::string result_error_text(const PGresult* res);
// PQerrorMessage trimmed.
std::string connection_error_text(const PGconn* conn);

// Runs one statement (extended protocol: one statement only) with $1.. bound as text.
// Throws PgServerError with the server's text, or DatabaseError when the connection failed.
// A statement or value holding a NUL byte is refused whole (SQLSTATE 22021), never cut.
// One larger than the buffers between client and server goes out without the TCP
// user time-out (as CopyIn streams), which is back while its result is awaited.
PgResult exec(PGconn* conn, const std::string& sql, const std::vector<PgParam>& params = {});
// The same with a server type per parameter (0 lets the server infer it), for values
// whose kind decides how they are read, as a typed literal would be.
PgResult exec(PGconn* conn, const std::string& sql, const std::vector<PgParam>& params,
              const std::vector<Oid>& types);

// Cell text, nullopt for NULL; valid while the result lives.
std::optional<std::string_view> cell(const PGresult* res, int row, int column);
// The count of PQcmdTuples ("UPDATE 3" -> 3), -1 when the command has none.
std::int64_t affected_rows(const PGresult* res);

// A quoted identifier (inner double quotes doubled), via PQescapeIdentifier.
std::string quote_ident(PGconn* conn, std::string_view name);

// Receives COPY data in chunks (one or more whole rows each, as libpq hands them).
using CopySink = std::function<void(const char* data, std::size_t size)>;
// Runs a COPY ... TO STDOUT and streams it into sink; returns the rows copied.
// When the sink throws or the server fails, the statement is cancelled and drained so
// the connection stays usable, and the failure is rethrown.
std::int64_t copy_out(PGconn* conn, const std::string& sql, const CopySink& sink);

// A COPY ... FROM STDIN in progress. Destroyed unfinished, it aborts. While
// it runs the connection has no TCP user time-out, so that a live server
// that stops reading for a while (a lock, a checkpoint) is waited for.
class CopyIn {
public:
    // Starts the COPY; throws like exec.
    CopyIn(PGconn* conn, const std::string& sql);
    ~CopyIn();
    CopyIn(const CopyIn&) = delete;
    CopyIn& operator=(const CopyIn&) = delete;

    // Sends data (any split, rows need not be whole); throws DatabaseError if the connection fails.
    void put(std::string_view data);
    // Ends the COPY; returns the rows copied or throws the server's error (bad data shows here).
    std::int64_t finish();
    // Ends the COPY with a failure message; nothing is stored. Returns the server's
    // resulting error text ("COPY from stdin failed: <message>"), never throws.
    std::string abort(const std::string& message);

private:
    PGconn* conn_;
    bool open_ = true;
    int user_timeout_ = 0;  // the socket's, put back once the COPY has ended
};

// Runs create, a CREATE DATABASE ... TEMPLATE, again a few times over a few
// seconds while the server refuses it because another session is connected to
// the template (SQLSTATE 55006), as TimescaleDB's scheduler is now and then;
// then rethrows the last refusal. Other failures go through at once.
void retry_while_template_in_use(const std::function<void()>& create);

// Cancels the running statement of conn (a thread-safe request to the server).
void cancel(PGconn* conn);

// Connects with PQconnectdbParams and expand_dbname 0, so no value can add or change an
// option; then client_encoding UTF8, DateStyle ISO and exact float texts (extra_float_digits
// 3). Throws DatabaseError(connection_error_text), or naming the option whose name or value
// holds a NUL byte.
// With a stop, the attempt ends soon after stop->request() ("连接已中止") and the new
// connection is watched by it; a time-out then ends the attempt at the first address
// that exceeds it (libpq alone would go on to the host's next address).
// Over TCP, keepalives and a user time-out of 30 s (VELK_DEAD_PEER_TIMEOUT_MS
// milliseconds, at least 1000, when set) fail a statement whose network went
// silent (CopyIn and a large statement lift the time-out while they go out);
// options that params sets itself are left as they are.
PgConn connect(const std::vector<std::pair<std::string, std::string>>& params,
               std::optional<int> connect_timeout_seconds = std::nullopt, PgStop* stop = nullptr);

}  // namespace base_kit
