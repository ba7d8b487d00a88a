#pragma once
// Type names of result columns.
#include <libpq-fe.h>

#include <string>
#include <utility>
#include <vector>

class DriverConnection;

class PostgreSQLTypeMapper {
public:
    PostgreSQLTypeMapper() = delete;

    // The names of the common built-in types, in their fixed order.
    static const std::vector<std::pair<Oid, std::string>> TYPE_MAP;

    // TYPE_MAP's name; otherwise the catalogue's typname read over connection
    // (one statement, nothing cached); otherwise "unknown(<oid>)". Never throws.
    static std::string get_type_name(Oid type_code, DriverConnection* connection = nullptr);
};
