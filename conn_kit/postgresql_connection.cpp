#include "postgresql_connection.h"

#include "data_formatter.h"
#include "type_mapper.h"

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
    return value && !value->empty() ? *value : std::string(fallback);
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
    std::shared_ptr<DriverConnection> driver = connection();
    if (!driver)
        throw DatabaseError(NOT_CONNECTED);
    return driver;
}

bool PostgreSQLConnection::connect(double timeout)
{
    // libpq counts whole seconds; a fraction rounds up so the wait is never shorter.
    std::optional<int> seconds;
    if (timeout > 0)
        seconds = static_cast<int>(std::ceil(timeout));
    std::shared_ptr<DriverConnection> previous;
    try {
        std::shared_ptr<DriverConnection> driver = DriverConnection::open(params_, seconds);
        std::lock_guard<std::mutex> lock(member_mutex_);
        previous = std::exchange(connection_, std::move(driver));
    } catch (const std::exception& e) {
        {
            std::lock_guard<std::mutex> lock(member_mutex_);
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
        if (!description)
            throw DatabaseError("语句没有返回结果集");
        QueryResult result;
        for (const auto& column : *description) {
            result.column_names.push_back(column.name);
            result.column_types.push_back(PostgreSQLTypeMapper::get_type_name(column.type_oid, driver.get()));
        }
        result.rows = PostgreSQLDataFormatter::format_rows(cursor.result());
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

std::vector<std::string> PostgreSQLConnection::get_database_list()
{
    std::shared_ptr<DriverConnection> driver = _require_connection();
    return with_prefix("获取数据库列表失败: ", [&] {
        DriverConnection::Cursor cursor = driver->cursor();
        cursor.execute("SELECT datname FROM pg_database\n"
                       "WHERE datistemplate = false\n"
                       "ORDER BY datname");
        std::vector<std::string> names;
        for (auto& row : cursor.fetchall())
            names.push_back(row.at(0).value_or(std::string()));
        return names;
    });
}

std::vector<TableInfo> PostgreSQLConnection::get_table_info(const std::string& schema)
{
    std::shared_ptr<DriverConnection> driver = _require_connection();
    return with_prefix("获取表信息失败: ", [&] {
        DriverConnection::Cursor cursor = driver->cursor();
        cursor.execute("SELECT table_name, table_type\n"
                       "FROM information_schema.tables\n"
                       "WHERE table_schema = $1\n"
                       "ORDER BY table_name",
                       {schema});
        std::vector<TableInfo> tables;
        for (auto& row : cursor.fetchall())
            tables.push_back({row.at(0).value_or(""), row.at(1).value_or(""), schema});
        return tables;
    });
}

std::vector<ColumnInfo> PostgreSQLConnection::get_column_info(const std::string& table_name,
                                                              const std::string& schema)
{
    std::shared_ptr<DriverConnection> driver = _require_connection();
    return with_prefix("获取列信息失败: ", [&] {
        DriverConnection::Cursor cursor = driver->cursor();
        cursor.execute("SELECT column_name, data_type, is_nullable, column_default\n"
                       "FROM information_schema.columns\n"
                       "WHERE table_schema = $1 AND table_name = $2\n"
                       "ORDER BY ordinal_position",
                       {schema, table_name});
        std::vector<ColumnInfo> columns;
        for (auto& row : cursor.fetchall())
            columns.push_back({row.at(0).value_or(""), row.at(1).value_or(""),
                               row.at(2) == std::optional<std::string>("YES"), row.at(3)});
        return columns;
    });
}

std::vector<ActiveConnectionInfo> PostgreSQLConnection::get_database_connections(const std::string& database_name)
{
    std::shared_ptr<DriverConnection> driver = _require_connection();
    return with_prefix("获取数据库连接信息失败: ", [&] {
        DriverConnection::Cursor cursor = driver->cursor();
        cursor.execute("SELECT pid, usename, application_name, client_addr, state\n"
                       "FROM pg_stat_activity\n"
                       "WHERE datname = $1\n"
                       "AND pid != pg_backend_pid()\n"
                       "ORDER BY pid",
                       {database_name});
        std::vector<ActiveConnectionInfo> connections;
        for (auto& row : cursor.fetchall()) {
            ActiveConnectionInfo info;
            info.pid = std::stoi(row.at(0).value_or("0"));
            info.usename = row.at(1);
            info.application_name = text_or(row.at(2), "N/A");
            info.client_addr = text_or(row.at(3), "localhost");
            info.state = text_or(row.at(4), "N/A");
            connections.push_back(std::move(info));
        }
        return connections;
    });
}

int PostgreSQLConnection::terminate_database_connections(const std::string& database_name)
{
    std::shared_ptr<DriverConnection> driver = _require_connection();
    return with_prefix("断开数据库连接失败: ", [&] {
        DriverConnection::Cursor cursor = driver->cursor();
        cursor.execute(TERMINATE_STATEMENT, {database_name});
        int count = 0;
        for (auto& row : cursor.fetchall())
            count += row.at(0) == std::optional<std::string>("t");
        return count;
    });
}
