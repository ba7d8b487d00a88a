#pragma once
// The open libpq connection of a PostgreSQLConnection, shared between the
// interface thread and loader threads. Statements on it run one at a time;
// close() from any thread cancels a running statement (which then fails with
// its own error text), waits for it and closes, so no statement ever touches
// a closed connection. Autocommit: nothing here opens a transaction.
#include "base_kit/errors.h"
#include "base_kit/pq_stop.h"
#include "base_kit/pq_util.h"

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct ConnectionParams;

class DriverConnection : public std::enable_shared_from_this<DriverConnection> {
public:
    // One bound parameter ($1, $2, ... in the statement) in its text form;
    // std::nullopt binds SQL NULL.
    using Param = base_kit::PgParam;
    static Param param(int value) { return std::to_string(value); }
    static Param param(long long value) { return std::to_string(value); }
    static Param param(bool value) { return std::string(value ? "true" : "false"); }
    static Param param(double value);  // shortest text that reads back exactly
    static Param param(const std::string& value) { return value; }
    // An array parameter such as int[] or text[] ("{1,2}", elements quoted).
    static Param array_param(const std::vector<long long>& values);
    static Param array_param(const std::vector<std::string>& values);

    struct Column {
        std::string name;
        Oid type_oid = 0;
    };

    // A statement context: runs statements and keeps the last result.
    class Cursor {
    public:
        explicit Cursor(std::shared_ptr<DriverConnection> connection);
        ~Cursor();
        Cursor(Cursor&&) noexcept = default;
        Cursor& operator=(Cursor&&) = delete;
        Cursor(const Cursor&) = delete;
        Cursor& operator=(const Cursor&) = delete;

        // Runs one statement with its parameters bound (extended protocol,
        // so exactly one statement). Throws base_kit::DatabaseError with the
        // client library's message (base_kit::PgServerError for the server's
        // errors), or "数据库未连接" once the connection is closed.
        void execute(const std::string& sql, const std::vector<Param>& params = {});

        // Result description: nullopt after a statement without a result set.
        std::optional<std::vector<Column>> description() const;
        // Rows of the last result as the server's texts (nullopt for NULL).
        std::vector<std::vector<std::optional<std::string>>> fetchall();
        std::optional<std::vector<std::optional<std::string>>> fetchone();
        // Rows affected by the last statement (or returned by it); -1 if unknown.
        long long rowcount() const;
        // The last result (nullptr before the first execute).
        const PGresult* result() const { return result_.get(); }

        // Frees the last result; the destructor does this too.
        void close();

    private:
        std::shared_ptr<DriverConnection> connection_;
        base_kit::PgResult result_;
        int next_row_ = 0;
    };

    // Opens a connection: each parameter separately (a value never sets another
    // option), connect time-out in whole seconds (none when timeout_seconds is
    // empty), then client encoding UTF8 and DateStyle ISO. Throws
    // base_kit::DatabaseError with the client library's message. stop, when
    // given, can break off the attempt and the statements (pq_stop.h).
    static std::shared_ptr<DriverConnection> open(const ConnectionParams& params,
                                                  std::optional<int> timeout_seconds,
                                                  std::shared_ptr<base_kit::PgStop> stop = nullptr);

    ~DriverConnection();
    DriverConnection(const DriverConnection&) = delete;
    DriverConnection& operator=(const DriverConnection&) = delete;

    Cursor cursor() { return Cursor(shared_from_this()); }

    // name as an SQL quoted identifier ("a""b"), for the few statements whose
    // text must carry a name.
    std::string quote_identifier(const std::string& name);

    // Runs one statement and returns its affected row count: for the callers
    // that need no rows ("SELECT 1", an UPDATE).
    long long execute(const std::string& sql, const std::vector<Param>& params = {});

    // Describes a query that returns rows, then streams its rows into sink in
    // COPY's text format as they arrive (COPY (sql) TO STDOUT): the rows cost
    // no object per cell on the way. Returns the result's columns. Throws as
    // Cursor::execute does; the query's own failure is reported before any row.
    std::vector<Column> copy_rows(const std::string& sql, const base_kit::CopySink& sink);

    // Cancels a running statement and waits for it to end; when it has not
    // ended within cancel_grace (the cancel lost on a silent network), shuts the
    // socket down, so that it fails at once. Then closes. Returns within about
    // cancel_grace whatever the network does; never throws; a second call does nothing.
    void close() noexcept;
    static constexpr std::chrono::milliseconds cancel_grace{2000};
    bool closed() const { return closed_.load(); }

private:
    DriverConnection(PGconn* conn, std::shared_ptr<base_kit::PgStop> stop);
    base_kit::PgResult _run(const std::string& sql, const std::vector<Param>& params);
    // The columns of sql's result, from the server's description; called with the
    // statement lock held.
    std::vector<Column> describe(const std::string& sql);
    // Sends the cancel request on a thread of its own, again every 200 ms until
    // *done: PQcancel itself waits for the server without limit.
    void _send_cancels(std::shared_ptr<std::atomic<bool>> done) const;

    PGconn* conn_;
    const std::shared_ptr<PGcancel> cancel_;
    const std::shared_ptr<base_kit::PgStop> stop_;
    std::timed_mutex statement_mutex_;
    std::atomic<bool> closed_{false};
};
