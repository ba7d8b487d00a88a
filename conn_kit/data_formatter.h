#pragma once
// Display texts of result cells: "[null]", compact JSON for objects,
// "%Y-%m-%d %H:%M:%S" for date-times, "true"/"false", the dynamic language's
// forms for numbers and lists. The tables show them and parse some back.
#include <libpq-fe.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class PostgreSQLDataFormatter {
public:
    PostgreSQLDataFormatter() = delete;

    // One cell as the server sent it: its text form (nullopt for SQL NULL)
    // and the type of its column.
    struct Value {
        std::optional<std::string_view> text;
        Oid type_oid = 0;
    };

    static std::string format_value(const Value& value);
    static std::vector<std::vector<std::string>> format_rows(const std::vector<std::vector<Value>>& rows);
    // Every row of a result in text format.
    static std::vector<std::vector<std::string>> format_rows(const PGresult* result);
};
