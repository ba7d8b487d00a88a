#include "driver_connection.h"

#include "records.h"

#include <chrono>
#include <cstdlib>

namespace {

// libpq's message without its severity prefix and trailing line break, the
// way the server's error reads in the other texts of the system.
std::string error_text(const char* message)
{
    std::string text = message ? message : "";
    for (const char* severity : {"ERROR:  ", "FATAL:  ", "PANIC:  "}) {
        if (text.rfind(severity, 0) == 0) {
            text.erase(0, std::string(severity).size());
            break;
        }
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// A COPY started by a plain statement would leave the connection busy.
void end_copy(PGconn* conn, ExecStatusType status)
{
    if (status == PGRES_COPY_OUT) {
        char* buffer = nullptr;
        while (PQgetCopyData(conn, &buffer, 0) > 0)
            PQfreemem(buffer);
    } else if (status == PGRES_COPY_IN) {
        PQputCopyEnd(conn, "COPY is not supported here");
    }
    while (PGresult* rest = PQgetResult(conn))
        PQclear(rest);
}

}  // namespace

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
    const std::string port = std::to_string(params.port);
    const std::string timeout = timeout_seconds ? std::to_string(*timeout_seconds) : std::string();
    std::vector<const char*> keys{"host", "port", "user", "password", "dbname", "client_encoding"};
    std::vector<const char*> values{params.host.c_str(), port.c_str(), params.user.c_str(),
                                    params.password.c_str(), params.database.c_str(), "UTF8"};
    if (timeout_seconds) {
        keys.push_back("connect_timeout");
        values.push_back(timeout.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);

    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!conn)
        throw base_kit::DatabaseError("out of memory");
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string message = error_text(PQerrorMessage(conn));
        PQfinish(conn);
        throw base_kit::DatabaseError(message);
    }
    std::shared_ptr<DriverConnection> driver(new DriverConnection(conn));
    // Display texts and the parsers of server texts rely on ISO dates.
    driver->execute("SET DateStyle TO ISO");
    return driver;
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

PGresult* DriverConnection::_run(const std::string& sql, const std::vector<Param>& params)
{
    std::unique_lock<std::timed_mutex> statement(statement_mutex_);
    {
        std::lock_guard<std::mutex> state(state_mutex_);
        if (closed_.load())
            throw base_kit::DatabaseError("数据库未连接");
        busy_ = true;
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const Param& p : params)
        values.push_back(p ? p->c_str() : nullptr);
    PGresult* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0);
    {
        std::lock_guard<std::mutex> state(state_mutex_);
        busy_ = false;
    }
    ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return result;
    std::string message = error_text(result ? PQresultErrorMessage(result) : PQerrorMessage(conn_));
    if (message.empty())
        message = error_text(PQerrorMessage(conn_));
    if (message.empty())
        message = PQresStatus(status);
    PQclear(result);
    if (status == PGRES_COPY_OUT || status == PGRES_COPY_IN)
        end_copy(conn_, status);
    throw base_kit::DatabaseError(message);
}

std::string DriverConnection::quote_identifier(const std::string& name)
{
    std::unique_lock<std::timed_mutex> statement(statement_mutex_);
    if (closed_.load())
        throw base_kit::DatabaseError("数据库未连接");
    char* quoted = PQescapeIdentifier(conn_, name.c_str(), name.size());
    if (!quoted)
        throw base_kit::DatabaseError(error_text(PQerrorMessage(conn_)));
    std::string out(quoted);
    PQfreemem(quoted);
    return out;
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

DriverConnection::Cursor::Cursor(Cursor&& other) noexcept
    : connection_(std::move(other.connection_)), result_(other.result_), next_row_(other.next_row_)
{
    other.result_ = nullptr;
}

DriverConnection::Cursor::~Cursor()
{
    close();
}

void DriverConnection::Cursor::close()
{
    PQclear(result_);
    result_ = nullptr;
    next_row_ = 0;
}

void DriverConnection::Cursor::execute(const std::string& sql, const std::vector<Param>& params)
{
    close();
    if (!connection_)
        throw base_kit::DatabaseError("数据库未连接");
    result_ = connection_->_run(sql, params);
}

std::optional<std::vector<DriverConnection::Column>> DriverConnection::Cursor::description() const
{
    if (!result_ || PQresultStatus(result_) != PGRES_TUPLES_OK)
        return std::nullopt;
    std::vector<Column> columns;
    const int n = PQnfields(result_);
    columns.reserve(n);
    for (int c = 0; c < n; ++c)
        columns.push_back({PQfname(result_, c), PQftype(result_, c)});
    return columns;
}

std::vector<std::vector<std::optional<std::string>>> DriverConnection::Cursor::fetchall()
{
    std::vector<std::vector<std::optional<std::string>>> rows;
    if (!result_)
        return rows;
    const int n = PQntuples(result_);
    const int width = PQnfields(result_);
    rows.reserve(n > next_row_ ? n - next_row_ : 0);
    for (int r = next_row_; r < n; ++r) {
        std::vector<std::optional<std::string>> row;
        row.reserve(width);
        for (int c = 0; c < width; ++c) {
            if (PQgetisnull(result_, r, c))
                row.emplace_back(std::nullopt);
            else
                row.emplace_back(std::string(PQgetvalue(result_, r, c), PQgetlength(result_, r, c)));
        }
        rows.push_back(std::move(row));
    }
    next_row_ = n;
    return rows;
}

std::optional<std::vector<std::optional<std::string>>> DriverConnection::Cursor::fetchone()
{
    if (!result_ || next_row_ >= PQntuples(result_))
        return std::nullopt;
    std::vector<std::optional<std::string>> row;
    for (int c = 0; c < PQnfields(result_); ++c) {
        if (PQgetisnull(result_, next_row_, c))
            row.emplace_back(std::nullopt);
        else
            row.emplace_back(std::string(PQgetvalue(result_, next_row_, c), PQgetlength(result_, next_row_, c)));
    }
    ++next_row_;
    return row;
}

long long DriverConnection::Cursor::rowcount() const
{
    if (!result_)
        return -1;
    const char* count = PQcmdTuples(result_);
    if (!count || !*count)
        return -1;
    return std::strtoll(count, nullptr, 10);
}
