#include "driver_connection.h"

#include "records.h"

#include "base_kit/py_text.h"

#include <chrono>

using base_kit::DatabaseError;

namespace {

const char* const NOT_CONNECTED = "数据库未连接";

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
                                                         std::optional<int> timeout_seconds)
{
    base_kit::PgConn conn = base_kit::connect({{"host", params.host},
                                               {"port", std::to_string(params.port)},
                                               {"user", params.user},
                                               {"password", params.password},
                                               {"dbname", params.database}},
                                              timeout_seconds);
    return std::shared_ptr<DriverConnection>(new DriverConnection(conn.release()));
}

DriverConnection::DriverConnection(PGconn* conn) : conn_(conn), cancel_(PQgetCancel(conn)) {}

DriverConnection::~DriverConnection()
{
    if (!closed_.load()) {
        PQfreeCancel(cancel_);
        PQfinish(conn_);
    }
}

void DriverConnection::close() noexcept
{
    {
        std::lock_guard<std::mutex> state(state_mutex_);
        if (closed_.load())
            return;
        closed_.store(true);
    }
    // A cancel that reaches the server before the statement does is lost, so
    // it is sent again until the statement has ended.
    while (!statement_mutex_.try_lock()) {
        {
            std::lock_guard<std::mutex> state(state_mutex_);
            if (busy_ && cancel_) {
                char message[256];
                PQcancel(cancel_, message, sizeof message);
            }
        }
        if (statement_mutex_.try_lock_for(std::chrono::milliseconds(200)))
            break;
    }
    PQfreeCancel(cancel_);
    cancel_ = nullptr;
    PQfinish(conn_);
    conn_ = nullptr;
    statement_mutex_.unlock();
}

base_kit::PgResult DriverConnection::_run(const std::string& sql, const std::vector<Param>& params)
{
    std::unique_lock<std::timed_mutex> statement(statement_mutex_);
    {
        std::lock_guard<std::mutex> state(state_mutex_);
        if (closed_.load())
            throw DatabaseError(NOT_CONNECTED);
        busy_ = true;
    }
    struct NotBusy {
        DriverConnection* self;
        ~NotBusy()
        {
            std::lock_guard<std::mutex> state(self->state_mutex_);
            self->busy_ = false;
        }
    } not_busy{this};
    return base_kit::exec(conn_, sql, params);
}

std::string DriverConnection::quote_identifier(const std::string& name)
{
    std::unique_lock<std::timed_mutex> statement(statement_mutex_);
    if (closed_.load())
        throw DatabaseError(NOT_CONNECTED);
    return base_kit::quote_ident(conn_, name);
}

long long DriverConnection::execute(const std::string& sql, const std::vector<Param>& params)
{
    Cursor cur = cursor();
    cur.execute(sql, params);
    return cur.rowcount();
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
    close();
    if (!connection_)
        throw DatabaseError(NOT_CONNECTED);
    result_ = connection_->_run(sql, params);
}

std::optional<std::vector<DriverConnection::Column>> DriverConnection::Cursor::description() const
{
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
