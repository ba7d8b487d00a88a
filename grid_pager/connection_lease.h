#pragma once
// What a table widget's connection hook lends to one database operation.
#include <memory>

class PostgreSQLConnection;

struct ConnectionLease {
    std::shared_ptr<PostgreSQLConnection> connection;  // nullptr: nothing to lend
    // True for a connection opened for this one operation, closed right after it.
    bool should_disconnect = false;
};
