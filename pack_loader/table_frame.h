#pragma once
// The frame shared by the table importers: header, clearing, the row loop
// with the empty-id check, one INSERT per row, progress and result lines.
#include "py_values.h"
#include "velkrec.h"

#include <libpq-fe.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pack_loader {
class RowsSource;
}

namespace pack_loader::table_frame {

// One bound statement parameter: a server type (0 lets the server infer it)
// and its text, none for NULL.
struct Param {
    Oid type = 0;
    std::optional<std::string> text;
};

// A value of the document as a parameter: texts untyped, numbers and truth
// values with their types; lists and objects cannot be bound.
Param bind_value(const Json& value);
// The same for an integer column: a number with a fraction is refused,
// naming the column and the value, as the server would round it.
Param bind_integer(const Json& value, const char* column);
// The JSON text of a non-empty value (", " and ": ", non-ASCII kept), else NULL.
Param bind_json(const Json& value);
// A text bound as is, or the `value` member an enumeration would carry.
Param bind_enum_text(const Json& value);
// row.get(key, fallback) of a row that must be an object, without a copy:
// valid while the row and the fallback are.
const Json& row_value(const Json& row, const char* key, const Json& fallback = nullptr);
// Keyword values read from the row in order, with their defaults: the
// row's own ones referred to, so the row must outlive the record.
velkrec::Keywords row_keywords(const Json& row, std::initializer_list<std::pair<const char*, Json>> keys);

struct TableSpec {
    const char* table;       // "units"
    const char* rows_param;  // "units_data"
    const char* noun;        // "单位"
    const char* id_attr;     // "unit_id"
    const char* name_attr;   // "unit_name"
    int progress_interval;
    // Builds the record of the row at position p (from 1).
    std::function<std::unique_ptr<velkrec::Record>(const Json& row, std::size_t p)> make_record;
    // After the id check: the statement and its parameters for the row at
    // position p (from 1); may change the record first.
    std::function<std::pair<std::string, std::vector<Param>>(velkrec::Record& record, const Json& row,
                                                             std::size_t p)>
        statement;
};

// A table's rows are a list of the document, or a marker read from source.
Json import_table(PGconn* conn, const Json& table_export, bool clear_existing, const TableSpec& spec,
                  const RowsSource* source);

}  // namespace pack_loader::table_frame
