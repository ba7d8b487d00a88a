/*
 * Binds parameters as text, opens libpq connections and runs statements on them one at a time
 * under statement_mutex_. Each Cursor keeps a shared_ptr to its DriverConnection and reaches the
 * server through _run, which takes the lock and then checks closed_; quote_identifier and
 * copy_rows take the same lock. close() sets closed_ before it competes for the lock. A running
 * statement is therefore cancelled and awaited, and any statement that gets the lock afterwards
 * fails with "数据库未连接" instead of touching the finished PGconn.
 */
#include "driver_connection.h"

#include "records.h"

#include "base_kit/py_text.h"

#include <chrono>
#include <thread>

using base_kit::DatabaseError;

namespace {

const char* const NOT_CONNECTED = "数据库未连接";

// Copies one row into owned strings so the rows outlive the PGresult; a NULL cell stays nullopt.
std::vector<std::optional<std::string>> row_at(const PGresult* result, int row)
{
    std::vector<std::optional<std::string>> values;
    const int width = PQnfields(result);
    values.reserve(width);
    for (int c = 0; c < width; ++c) {
        if (auto text = base_kit::cell(result, row, c))
            values.emplace_back(std::string(*text));
        else
            values.emplace_back(std::nullopt);
    }
    return values;
}

}  // namespace

DriverConnection::Param DriverConnection::param(double value)
{
    // Python's repr gives "inf"/"nan", which the server reads as Infinity/NaN.
    return base_kit::float_repr(value);
}

DriverConnection::Param DriverConnection::array_param(const std::vector<long long>& values)
{
    // Array literal text: the values 1, -2 and 3 give {1,-2,3}, and an empty vector gives "{}".
    std::string text = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i)
            text += ',';
        text += std::to_string(values[i]);
    }
    return text + "}";
}

DriverConnection::Param DriverConnection::array_param(const std::vector<std::string>& values)
{
    std::string text = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i)
            text += ',';
        text += '"';
        for (char c : values[i]) {
            if (c == '"' || c == '\\')
                text += '\\';
            text += c;
        }
        text += '"';
    }
    return text + "}";
}

std::shared_ptr<DriverConnection> DriverConnection::open(const ConnectionParams& params,
                                                         std::optional<int> timeout_seconds,
                                                         std::shared_ptr<base_kit::PgStop> stop)
{
    const std::vector<std::pair<std::string, std::string>> keywords = {{"host", params.host},
                                                                       {"port", std::to_string(params.port)},
                                                                       {"user", params.user},
                                                                       {"password", params.password},
                                                                       {"dbname", params.database}};
    base_kit::PgConn conn;
    if (stop) {
        conn = base_kit::connect(keywords, timeout_seconds, stop.get());
    } else {
        // Without a stop to honour, libpq's own wait and its time-out per address.
        conn = base_kit::connect(keywords, timeout_seconds);
        // close() always calls stop_, so a connection opened without a stop gets its own, watching
        // the new socket.
        stop = std::make_shared<base_kit::PgStop>();
        stop->watch(conn.get());
    }
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<DriverConnection>(new DriverConnection(conn.release(), std::move(stop)));
}

DriverConnection::DriverConnection(PGconn* conn, std::shared_ptr<base_kit::PgStop> stop)
    : conn_(conn), cancel_(PQgetCancel(conn), PQfreeCancel), stop_(std::move(stop))
{
}

DriverConnection::~DriverConnection()
{
    // After close(), conn_ has already been finished and set to null.
    if (!closed_.load())
        PQfinish(conn_);
}

void DriverConnection::_send_cancels(std::shared_ptr<std::atomic<bool>> done) const
{
    if (!cancel_)
        return;
    // The thread owns what it touches: it may outlive this object.
    std::thread([cancel = cancel_, done = std::move(done)] {
        // A cancel that reaches the server before the statement does is lost,
        // so it is sent again until the statement has ended.
        while (!done->load()) {
            char message[256];
            PQcancel(cancel.get(), message, sizeof message);
            // Four 50 ms slices make up the 200 ms between sends, and the thread ends within about
            // 50 ms of done being set.
            for (int slice = 0; slice < 4 && !done->load(); ++slice)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }).detach();
}

void DriverConnection::close() noexcept
{
    // Only the first call goes on. closed_ is set before the lock is sought, so a statement
    // waiting for the lock fails with NOT_CONNECTED once it gets it.
    if (closed_.exchange(true))
        return;
    // try_lock succeeds when no statement is running, and the lock is then kept until the end.
    if (!statement_mutex_.try_lock()) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            _send_cancels(done);
        } catch (...) {
            // No thread for the cancel: the socket is shut down after the grace.
        }
        // The cancelled statement gets up to 2000 ms to release the lock. After stop_->request()
        // the wait has no limit, because the statement is expected to fail once the socket is shut
        // down.
        if (!statement_mutex_.try_lock_for(cancel_grace)) {
            stop_->request();
            statement_mutex_.lock();
        }
        done->store(true);
    }
    // With the lock held, no statement can be using conn_.
    PQfinish(conn_);
    conn_ = nullptr;
    stop_->release();
    statement_mutex_.unlock();
}

base_kit::PgResult DriverConnection::_run(const std::string& sql, const std::vector<Param>& params)
{
    std::unique_lock<std::timed_mutex> statement(statement_mutex_);
    // Checked after the lock is taken, so a close() that finished while this call waited is seen.
    if (closed_.load())
        throw DatabaseError(NOT_CONNECTED);
    return base_kit::exec(conn_, sql, params);
}

std::string DriverConnection::quote_identifier(const std::string& name)
{
    std::unique_lock<std::timed_mutex> statement(statement_mutex_);
    if (closed_.load())
        throw DatabaseError(NOT_CONNECTED);
    // This uses conn_, so it needs the same lock and open check as a statement.
    return base_kit::quote_ident(conn_, name);
}

long long DriverConnection::execute(const std::string& sql, const std::vector<Param>& params)
{
    // The cursor and its result are freed on return; only the row count is kept.
    Cursor cur = cursor();
    cur.execute(sql, params);
    return cur.rowcount();
}

std::vector<DriverConnection::Column> DriverConnection::copy_rows(const std::string& sql,
                                                                  const base_kit::CopySink& sink)
{
    std::unique_lock<std::timed_mutex> statement(statement_mutex_);
    if (closed_.load())
        throw DatabaseError(NOT_CONNECTED);
    // The lock is held across both steps. describe() makes a broken query fail before COPY starts
    // and before sink receives anything.
    std::vector<Column> columns = describe(sql);
    base_kit::copy_out(conn_, "COPY (" + sql + ") TO STDOUT", sink);
    return columns;
}

std::vector<DriverConnection::Column> DriverConnection::describe(const std::string& sql)
{
    // libpq would read the statement only up to a NUL byte; the refusal is the server's.
    if (sql.find('\0') != std::string::npos)
        throw base_kit::PgServerError("invalid byte sequence for encoding \"UTF8\": 0x00", "22021");
    // Accepts only PGRES_COMMAND_OK. Otherwise it throws the result's message, or the connection's
    // message when the result is missing or carries none, together with its SQLSTATE or "".
    const auto require = [this](base_kit::PgResult result) {
        if (result && PQresultStatus(result.get()) == PGRES_COMMAND_OK)
            return result;
        std::string text = result ? base_kit::result_error_text(result.get()) : std::string();
        if (text.empty())
            text = base_kit::connection_error_text(conn_);
        const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
        throw base_kit::PgServerError(text, state ? state : "");
    };
    // The unnamed statement: parsed and described, never run.
    require(base_kit::PgResult(PQprepare(conn_, "", sql.c_str(), 0, nullptr)));
    const base_kit::PgResult described = require(base_kit::PgResult(PQdescribePrepared(conn_, "")));
    std::vector<Column> columns;
    // A statement without a result set is described with zero columns.
    const int n = PQnfields(described.get());
    columns.reserve(std::size_t(n));
    for (int c = 0; c < n; ++c)
        columns.push_back({PQfname(described.get(), c), PQftype(described.get(), c)});
    return columns;
}

DriverConnection::Cursor::Cursor(std::shared_ptr<DriverConnection> connection)
    : connection_(std::move(connection))
{
}

DriverConnection::Cursor::~Cursor() = default;

void DriverConnection::Cursor::close()
{
    result_.reset();
    next_row_ = 0;
}

void DriverConnection::Cursor::execute(const std::string& sql, const std::vector<Param>& params)
{
    // Cleared first so that a failing statement leaves no earlier rows to fetch and rowcount()
    // reports -1.
    close();
    if (!connection_)
        throw DatabaseError(NOT_CONNECTED);
    result_ = connection_->_run(sql, params);
}

std::optional<std::vector<DriverConnection::Column>> DriverConnection::Cursor::description() const
{
    // Only a result with rows has columns; a SELECT that matched no row still has them.
    if (!result_ || PQresultStatus(result_.get()) != PGRES_TUPLES_OK)
        return std::nullopt;
    std::vector<Column> columns;
    const int n = PQnfields(result_.get());
    columns.reserve(n);
    for (int c = 0; c < n; ++c)
        columns.push_back({PQfname(result_.get(), c), PQftype(result_.get(), c)});
    return columns;
}

std::vector<std::vector<std::optional<std::string>>> DriverConnection::Cursor::fetchall()
{
    std::vector<std::vector<std::optional<std::string>>> rows;
    if (!result_)
        return rows;
    const int n = PQntuples(result_.get());
    // Starts at next_row_, so after fetchone() calls only the remaining rows are returned, and a
    // second call returns none.
    for (; next_row_ < n; ++next_row_)
        rows.push_back(row_at(result_.get(), next_row_));
    return rows;
}

std::optional<std::vector<std::optional<std::string>>> DriverConnection::Cursor::fetchone()
{
    if (!result_ || next_row_ >= PQntuples(result_.get()))
        return std::nullopt;
    return row_at(result_.get(), next_row_++);
}

long long DriverConnection::Cursor::rowcount() const
{
    return result_ ? base_kit::affected_rows(result_.get()) : -1;
}
