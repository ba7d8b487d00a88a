// Creating and dropping databases.
#include "postgresql_connection.h"

#include "base_kit/console.h"

using base_kit::DatabaseError;
using base_kit::console_line;

// Also run by terminate_database_connections. Each result row is one pg_terminate_backend boolean,
// read back as the text "t" or "f", and the pid filter keeps the session running it out of the
// list.
const char* const PostgreSQLConnection::TERMINATE_STATEMENT =
    "SELECT pg_terminate_backend(pid)\n"
    "FROM pg_stat_activity\n"
    "WHERE datname = $1\n"
    "AND pid != pg_backend_pid()";

namespace {

const char* const EXISTS_STATEMENT = "SELECT 1 FROM pg_database WHERE datname = $1";

// True when the catalogue has a row for name. The name is bound as a parameter, and the cursor's
// previous result is replaced.
bool database_exists(DriverConnection::Cursor& cursor, const std::string& name)
{
    cursor.execute(EXISTS_STATEMENT, {name});
    return cursor.fetchone().has_value();
}

}  // namespace

bool PostgreSQLConnection::create_database(const std::string& database_name, const std::string& template_name)
{
    std::shared_ptr<DriverConnection> driver = _require_connection();
    try {
        DriverConnection::Cursor cursor = driver->cursor();
        // Both checks throw inside the try, so their text also reaches the caller behind the
        // "创建数据库失败: " prefix.
        if (!database_exists(cursor, template_name))
            throw DatabaseError("模板数据库 '" + template_name + "' 不存在");
        if (database_exists(cursor, database_name))
            throw DatabaseError("数据库 '" + database_name + "' 已存在");
        // CREATE DATABASE cannot bind parameters, so both names are placed in the statement text
        // as quoted identifiers.
        const std::string create = "CREATE DATABASE " + driver->quote_identifier(database_name) + " TEMPLATE " +
                                   driver->quote_identifier(template_name);
        base_kit::retry_while_template_in_use([&] { cursor.execute(create); });
    } catch (const std::exception& e) {
        throw DatabaseError(std::string("创建数据库失败: ") + e.what());
    }
    // This runs outside the try because the database already exists at this point, and a failure
    // in the policy step only prints a line.
    _install_policies(database_name);
    return true;
}

void PostgreSQLConnection::_install_policies(const std::string& database_name) const
{
    // The database name is a separate parameter, never read as a connection string.
    std::shared_ptr<DriverConnection> second;
    try {
        // A separate connection is needed because the function has to run inside the new database;
        // it has no connect time-out and no stop.
        second = DriverConnection::open(params_.with_database(database_name), std::nullopt);
    } catch (const std::exception& e) {
        console_line("警告: 无法连接到新数据库 '" + database_name + "' 以执行策略: " + e.what());
        return;
    }
    try {
        second->execute("SELECT install_policies();");
    } catch (const std::exception& e) {
        console_line("注意: 在 '" + database_name + "' 上执行 install_policies() 失败: " + e.what());
    }
    // Reached after either outcome of install_policies(), so the second connection is closed in
    // both cases.
    second->close();
}

bool PostgreSQLConnection::drop_database(const std::string& database_name)
{
    std::shared_ptr<DriverConnection> driver = _require_connection();
    if (params_.database != "postgres")
        throw DatabaseError("删除数据库操作必须在postgres数据库下执行");
    try {
        {
            // The scoped cursor frees the existence check's result before the terminating
            // statement runs.
            DriverConnection::Cursor cursor = driver->cursor();
            if (!database_exists(cursor, database_name))
                throw DatabaseError("数据库 '" + database_name + "' 不存在");
        }
        DriverConnection::Cursor cursor = driver->cursor();
        console_line("正在断开数据库 '" + database_name + "' 的所有连接...");
        cursor.execute(TERMINATE_STATEMENT, {database_name});
        int count = 0;
        for (auto& row : cursor.fetchall())
            count += row.at(0) == std::optional<std::string>("t");
        console_line("已断开 " + std::to_string(count) + " 个连接");
        console_line("正在删除数据库 '" + database_name + "'...");
        cursor.execute("DROP DATABASE " + driver->quote_identifier(database_name));
        console_line("✓ 数据库 '" + database_name + "' 删除成功");
    } catch (const std::exception& e) {
        throw DatabaseError(std::string("删除数据库失败: ") + e.what());
    }
    return true;
}
