#pragma once
// One autocommit connection to a PostgreSQL server, shared as
// std::shared_ptr<PostgreSQLConnection> between the interface thread and
// loader threads.
//
// Every failure is a base_kit::DatabaseError whose what() is the exact UTF-8
// text to show: "数据库未连接" without a connection, otherwise the operation's
// prefix ("查询执行失败: ", "数据库连接失败: ", ...) and the cause.
//
// Threads: statements run one at a time; disconnect() from any thread cancels
// a running statement, which then fails with its own text, and every later
// call fails with "数据库未连接". is_connected() never waits.
#include "base_kit/date_time.h"
#include "driver_connection.h"
#include "records.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What test_connection() reads from the server.
struct ServerInfo {
    std::string version;
    std::string database;
    std::string user;
    base_kit::DateTime server_time;  // now(), with the session's UTC offset
    bool connected = true;
};

// The columns of a result whose rows copy_query streamed elsewhere.
struct CopiedResult {
    std::vector<std::string> column_names;
    std::vector<std::string> column_types;  // type names, as QueryResult has them
    std::vector<Oid> column_type_oids;
};

class PostgreSQLConnection {
public:
    explicit PostgreSQLConnection(std::string host = "localhost", int port = 22400,
                                  std::string user = "postgres", std::string password = "",
                                  std::string database = "postgres");
    explicit PostgreSQLConnection(const ConnectionParams& params);
    ~PostgreSQLConnection();
    PostgreSQLConnection(const PostgreSQLConnection&) = delete;
    PostgreSQLConnection& operator=(const PostgreSQLConnection&) = delete;

    const std::string& host() const { return params_.host; }
    int port() const { return params_.port; }
    const std::string& user() const { return params_.user; }
    const std::string& password() const { return params_.password; }
    const std::string& database() const { return params_.database; }
    const ConnectionParams& params() const { return params_; }

    // The open connection, or nullptr. Borrow it for a statement, never close it.
    std::shared_ptr<DriverConnection> connection() const;

    // Opens the connection (time-out in seconds, rounded up); returns true.
    // Throws "数据库连接失败: " + the client library's message, leaving no
    // connection. stop, when given, can break off the attempt and the
    // connection's statements from another thread (base_kit/pq_stop.h).
    bool connect(double timeout = 10.0, std::shared_ptr<base_kit::PgStop> stop = nullptr);
    // Closes the connection if one is held; never throws.
    void disconnect() noexcept;
    // True while a connection is held; does not ask the server.
    bool is_connected() const;

    // Runs one statement that returns rows; every cell as its display text.
    // Throws "查询执行失败: " + cause (also for a statement without a result
    // set, after it has taken effect).
    QueryResult execute_query(const std::string& query);

    // Runs one query that returns rows and hands its rows to sink in COPY's text
    // format as they arrive; returns the result's columns. Throws "查询执行失败: "
    // + cause, as execute_query does.
    CopiedResult copy_query(const std::string& query, const base_kit::CopySink& sink);

    ServerInfo test_connection();                      // "连接测试失败: "
    std::vector<std::string> get_database_list();      // "获取数据库列表失败: "
    std::vector<TableInfo> get_table_info(const std::string& schema = "public");  // "获取表信息失败: "
    std::vector<ColumnInfo> get_column_info(const std::string& table_name,
                                            const std::string& schema = "public");  // "获取列信息失败: "

    // Other connections to a database, by pid; never this object's own.
    std::vector<ActiveConnectionInfo> get_database_connections(const std::string& database_name);  // "获取数据库连接信息失败: "
    // Signals the other connections to end; the number signalled.
    int terminate_database_connections(const std::string& database_name);  // "断开数据库连接失败: "

    // Copies the template, then runs install_policies() in the new database
    // (a failure there is printed, not raised). Returns true; throws
    // "创建数据库失败: " + cause.
    bool create_database(const std::string& database_name,
                         const std::string& template_name = "velk_template");
    // Only on an object made for "postgres": ends the other connections and
    // drops. Prints progress lines. Returns true; throws "删除数据库失败: " + cause.
    bool drop_database(const std::string& database_name);

private:
    static const char* const TERMINATE_STATEMENT;
    void _install_policies(const std::string& database_name) const;

    // The held connection or the failure "数据库未连接".
    std::shared_ptr<DriverConnection> _require_connection() const;
    // Runs one statement and turns each row into an Item; any failure after
    // the connection check, to_item's included, gets the prefix.
    template <typename Item, typename ToItem>
    std::vector<Item> _collect(const char* prefix, const char* sql,
                               const std::vector<DriverConnection::Param>& params, ToItem to_item);

    const ConnectionParams params_;
    mutable std::mutex member_mutex_;  // guards connection_ only, never held over a statement
    std::shared_ptr<DriverConnection> connection_;
};

// Disconnects the object when the scope ends, also by a failure.
class ConnectionGuard {
public:
    explicit ConnectionGuard(PostgreSQLConnection& connection) : connection_(connection) {}
    ~ConnectionGuard() { connection_.disconnect(); }
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;
    PostgreSQLConnection& get() { return connection_; }

private:
    PostgreSQLConnection& connection_;
};
Q_DECLARE_METATYPE(std::shared_ptr<PostgreSQLConnection>)
