/*
 * Runs the query, catalogue and server-check operations on a DriverConnection held in connection_.
 * member_mutex_ guards only that pointer. Each operation copies the pointer through
 * _require_connection and runs its statements after the lock is released. disconnect() can
 * therefore take the pointer away and close it while a statement runs, and that statement still
 * holds the object it is using. with_prefix gives each operation's failures their own text, and
 * the converters here turn catalogue rows into records.
 */
#include "postgresql_connection.h"

#include "data_formatter.h"
#include "type_mapper.h"

#include <algorithm>
#include <cmath>

using base_kit::DatabaseError;

namespace {

const char* const NOT_CONNECTED = "数据库未连接";

// Runs body and turns any failure into prefix + its text.
template <typename Body>
auto with_prefix(const char* prefix, Body body) -> decltype(body())
{
    try {
        return body();
    } catch (const std::exception& e) {
        throw DatabaseError(prefix + std::string(e.what()));
    }
}

std::string text_or(const std::optional<std::string>& value, const char* fallback)
{
    // An empty text falls back like NULL: nullopt or "" with the fallback "N/A" both give "N/A".
    return value && !value->empty() ? *value : std::string(fallback);
}

using Row = std::vector<std::optional<std::string>>;

ActiveConnectionInfo active_connection(Row& row)
{
    ActiveConnectionInfo info;
    // A NULL pid becomes 0. A text that std::stoi cannot read throws, and _collect then adds its
    // prefix.
    info.pid = std::stoi(row.at(0).value_or("0"));
    // usename stays optional, NULL included.
    info.usename = row.at(1);
    info.application_name = text_or(row.at(2), "N/A");
    info.client_addr = text_or(row.at(3), "localhost");
    info.state = text_or(row.at(4), "N/A");
    return info;
}

}  // namespace

PostgreSQLConnection::PostgreSQLConnection(std::string host, int port, std::string user,
                                           std::string password, std::string database)
    : params_{std::move(host), port, std::move(user), std::move(password), std::move(database)}
{
}

PostgreSQLConnection::PostgreSQLConnection(const ConnectionParams& params) : params_(params) {}

PostgreSQLConnection::~PostgreSQLConnection() = default;

std::shared_ptr<DriverConnection> PostgreSQLConnection::connection() const
{
    std::lock_guard<std::mutex> lock(member_mutex_);
    return connection_;
}

bool PostgreSQLConnection::is_connected() const
{
    std::lock_guard<std::mutex> lock(member_mutex_);
    return connection_ != nullptr;
}

std::shared_ptr<DriverConnection> PostgreSQLConnection::_require_connection() const
{
    // The returned copy keeps the DriverConnection alive for the caller's statements even if
    // disconnect() runs meanwhile.
    std::shared_ptr<DriverConnection> driver = connection();
    if (!driver)
        throw DatabaseError(NOT_CONNECTED);
    return driver;
}

bool PostgreSQLConnection::connect(double timeout, std::shared_ptr<base_kit::PgStop> stop)
{
    // libpq counts whole seconds; a fraction rounds up so the wait is never shorter.
    std::optional<int> seconds;
    // A timeout of zero or less means no connect time-out; 2.1 seconds becomes 3.
    if (timeout > 0)
        seconds = static_cast<int>(std::ceil(timeout));
    // Declared outside the try so a replaced connection is released only after member_mutex_ is
    // unlocked; any other holders keep it alive.
    std::shared_ptr<DriverConnection> previous;
    try {
        // Opened without the lock held, so is_connected() and connection() do not wait for the
        // attempt.
        std::shared_ptr<DriverConnection> driver = DriverConnection::open(params_, seconds, std::move(stop));
        std::lock_guard<std::mutex> lock(member_mutex_);
        previous = std::exchange(connection_, std::move(driver));
    } catch (const std::exception& e) {
        {
            std::lock_guard<std::mutex> lock(member_mutex_);
            // A failed attempt also drops any earlier connection, leaving none.
            previous = std::exchange(connection_, nullptr);
        }
        throw DatabaseError(std::string("数据库连接失败: ") + e.what());
    }
    return true;
}

void PostgreSQLConnection::disconnect() noexcept
{
    std::shared_ptr<DriverConnection> driver;
    {
        std::lock_guard<std::mutex> lock(member_mutex_);
        // Taken out under the lock but closed after it, because close() may wait about
        // cancel_grace for a running statement.
        driver = std::exchange(connection_, nullptr);
    }
    if (driver)
        driver->close();
}

QueryResult PostgreSQLConnection::execute_query(const std::string& query)
{
    std::shared_ptr<DriverConnection> driver = _require_connection();
    return with_prefix("查询执行失败: ", [&] {
        DriverConnection::Cursor cursor = driver->cursor();
        cursor.execute(query);
        auto description = cursor.description();
        // When this is thrown, a statement without a result set has already run, in autocommit.
        if (!description)
            throw DatabaseError("语句没有返回结果集");
        QueryResult result;
        for (const auto& column : *description) {
            result.column_names.push_back(column.name);
            result.column_types.push_back(PostgreSQLTypeMapper::get_type_name(column.type_oid, driver.get()));
        }
        // The cells go through PostgreSQLDataFormatter, and the column names and type names come
        // from the same result.
        result.rows = PostgreSQLDataFormatter::format_rows(cursor.result());
        return result;
    });
}

CopiedResult PostgreSQLConnection::copy_query(const std::string& query, const base_kit::CopySink& sink)
{
    std::shared_ptr<DriverConnection> driver = _require_connection();
    return with_prefix("查询执行失败: ", [&] {
        CopiedResult result;
        // copy_rows delivers the rows to sink itself, so the result holds only the columns, each
        // with both its type name and its OID.
        for (const auto& column : driver->copy_rows(query, sink)) {
            result.column_names.push_back(column.name);
            result.column_types.push_back(PostgreSQLTypeMapper::get_type_name(column.type_oid, driver.get()));
            result.column_type_oids.push_back(column.type_oid);
        }
        return result;
    });
}

ServerInfo PostgreSQLConnection::test_connection()
{
    std::shared_ptr<DriverConnection> driver = _require_connection();
    return with_prefix("连接测试失败: ", [&] {
        DriverConnection::Cursor cursor = driver->cursor();
        auto first_value = [&cursor](const char* sql) {
            cursor.execute(sql);
            auto row = cursor.fetchone();
            // A missing row, an empty row or a NULL first cell all fail with the statement's text.
            if (!row || row->empty() || !(*row)[0])
                throw DatabaseError(std::string("no value from ") + sql);
            return *(*row)[0];
        };
        ServerInfo info;
        info.version = first_value("SELECT version()");
        info.database = first_value("SELECT current_database()");
        info.user = first_value("SELECT current_user");
        info.server_time = base_kit::parse_timestamp(first_value("SELECT now()"));
        info.connected = true;
        return info;
    });
}

template <typename Item, typename ToItem>
std::vector<Item> PostgreSQLConnection::_collect(const char* prefix, const char* sql,
                                                 const std::vector<DriverConnection::Param>& params, ToItem to_item)
{
    std::shared_ptr<DriverConnection> driver = _require_connection();
    return with_prefix(prefix, [&] {
        DriverConnection::Cursor cursor = driver->cursor();
        cursor.execute(sql, params);
        std::vector<Item> items;
        // All rows are fetched before any of them is converted.
        for (Row& row : cursor.fetchall())
            items.push_back(to_item(row));
        return items;
    });
}

std::vector<std::string> PostgreSQLConnection::get_database_list()
{
    // Template databases are left out, and a NULL name becomes an empty string.
    return _collect<std::string>("获取数据库列表失败: ",
                                 "SELECT datname FROM pg_database\n"
                                 "WHERE datistemplate = false\n"
                                 "ORDER BY datname",
                                 {}, [](Row& row) { return row.at(0).value_or(std::string()); });
}

std::vector<TableInfo> PostgreSQLConnection::get_table_info(const std::string& schema)
{
    return _collect<TableInfo>("获取表信息失败: ",
                               "SELECT table_name, table_type\n"
                               "FROM information_schema.tables\n"
                               "WHERE table_schema = $1\n"
                               "ORDER BY table_name",
                               {schema}, [&](Row& row) {
                                   // schema comes from the argument, not from the row; a NULL name
                                   // or type becomes "".
                                   return TableInfo{row.at(0).value_or(""), row.at(1).value_or(""), schema};
                               });
}

std::vector<ColumnInfo> PostgreSQLConnection::get_column_info(const std::string& table_name,
                                                              const std::string& schema)
{
    return _collect<ColumnInfo>("获取列信息失败: ",
                                "SELECT column_name, data_type, is_nullable, column_default\n"
                                "FROM information_schema.columns\n"
                                "WHERE table_schema = $1 AND table_name = $2\n"
                                "ORDER BY ordinal_position",
                                {schema, table_name}, [](Row& row) {
                                    // A column is nullable only for the exact text "YES";
                                    // column_default stays nullopt when the column has none.
                                    return ColumnInfo{row.at(0).value_or(""), row.at(1).value_or(""),
                                                      row.at(2) == std::optional<std::string>("YES"), row.at(3)};
                                });
}

std::vector<ActiveConnectionInfo> PostgreSQLConnection::get_database_connections(const std::string& database_name)
{
    return _collect<ActiveConnectionInfo>("获取数据库连接信息失败: ",
                                          "SELECT pid, usename, application_name, client_addr, state\n"
                                          "FROM pg_stat_activity\n"
                                          "WHERE datname = $1\n"
                                          "AND pid != pg_backend_pid()\n"
                                          "ORDER BY pid",
                                          {database_name}, active_connection);
}

int PostgreSQLConnection::terminate_database_connections(const std::string& database_name)
{
    // Each row holds "t" for a backend that was signalled and "f" otherwise; only the "t" rows are
    // counted.
    const std::vector<bool> signalled = _collect<bool>(
        "断开数据库连接失败: ", TERMINATE_STATEMENT, {database_name},
        [](Row& row) { return row.at(0) == std::optional<std::string>("t"); });
    return static_cast<int>(std::count(signalled.begin(), signalled.end(), true));
}
