#pragma once
// The records that database access hands to its callers. Texts are UTF-8.
#include <QMetaType>

#include <optional>
#include <string>
#include <vector>

// The five parameters of one server role and one database.
struct ConnectionParams {
    std::string host = "localhost";
    int port = 22400;
    std::string user = "postgres";
    std::string password;
    std::string database = "postgres";

    // A copy with the database replaced.
    ConnectionParams with_database(const std::string& name) const
    {
        ConnectionParams copy = *this;
        copy.database = name;
        return copy;
    }
};

// The result of execute_query: every cell as its display text.
struct QueryResult {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> column_names;
    std::vector<std::string> column_types;
};

// One other open connection to a database.
struct ActiveConnectionInfo {
    int pid = 0;
    std::optional<std::string> usename;
    std::string application_name;  // "N/A" when the server reports none
    std::string client_addr;        // "localhost" for a local socket
    std::string state;              // "N/A" when the server reports none
};

// One table or view of a schema.
struct TableInfo {
    std::string name;
    std::string type;    // information_schema's table_type, e.g. "BASE TABLE"
    std::string schema;  // the argument of the call
};

// One column of a table.
struct ColumnInfo {
    std::string name;
    std::string type;  // information_schema's data_type
    bool nullable = false;
    std::optional<std::string> default_value;
};

Q_DECLARE_METATYPE(ConnectionParams)
Q_DECLARE_METATYPE(QueryResult)
