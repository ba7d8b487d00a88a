/*
 * Turns document values into typed statement parameters and runs the import of one table.
 * import_table checks that the table record is an object, empties the table on request, then walks
 * the rows of "data" (a list, or a marker whose rows are read through source). For each row it
 * builds a record with spec.make_record, refuses an empty id, asks spec.statement for the SQL and
 * its parameters, and executes that statement. A failing row is printed with its position and
 * rethrown to the outer handler, which turns any failure into a {"success": false} result; rows
 * already inserted are not undone here.
 */
#include "table_frame.h"

#include "config_document.h"

#include "console.h"
#include "errors.h"
#include "json_text.h"
#include "pq_util.h"
#include "py_text.h"

#include <cmath>

namespace pack_loader::table_frame {
namespace {

using base_kit::console_line;

// The server's fixed type ids for bool, int8, float8 and numeric, sent with each parameter so the
// server does not have to infer the type from the text.
constexpr Oid kBoolOid = 16;
constexpr Oid kInt8Oid = 20;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kNumericOid = 1700;

// The parameters' texts are moved on: a row's values are held once.
void run(PGconn* conn, const std::string& sql, std::vector<Param> params) {
    // values[i] and types[i] together describe placeholder $(i+1), so both vectors are filled in
    // the same order as params.
    std::vector<base_kit::PgParam> values;
    std::vector<Oid> types;
    for (Param& p : params) {
        values.push_back(std::move(p.text));
        types.push_back(p.type);
    }
    base_kit::exec(conn, sql, values, types);
}

}  // namespace

// Strings go untyped (type 0), so the server takes the column's type; a null gives a Param with no
// text, which binds SQL NULL.
Param bind_value(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return {};
    case Json::value_t::string: return {0, v.get<std::string>()};
    case Json::value_t::boolean: return {kBoolOid, v.get<bool>() ? "true" : "false"};
    case Json::value_t::number_integer: return {kInt8Oid, std::to_string(v.get<std::int64_t>())};
    // An unsigned value is sent as numeric because it may exceed int8, e.g. 18446744073709551615.
    case Json::value_t::number_unsigned: return {kNumericOid, std::to_string(v.get<std::uint64_t>())};
    case Json::value_t::number_float: return {kFloat8Oid, base_kit::float_repr(v.get<double>())};
    default:
        // Any integer held in another representation is checked before the value is refused;
        // lists, objects and anything else end in the "can't adapt" error.
        if (base_kit::is_json_big_integer(v)) return {kNumericOid, base_kit::json_integer_text(v)};
        throw base_kit::Error("can't adapt type '" + py_type_name(v) + "'");
    }
}

Param bind_integer(const Json& v, const char* column) {
    // 3.0 passes and is bound as float8, while 3.5 throws with the column's name. A NaN is refused
    // too, since NaN never equals its truncation.
    if (v.is_number_float() && v.get<double>() != std::trunc(v.get<double>()))
        throw base_kit::ValueError(std::string(column) + " 不是整数: " + base_kit::float_repr(v.get<double>()));
    return bind_value(v);
}

Param bind_json(const Json& v) {
    // Every falsy value (null, false, 0, "", [], {}) becomes NULL, so an empty object is stored as
    // NULL rather than as "{}".
    if (!py_truthy(v)) return {};
    base_kit::JsonStyle style;
    style.for_server = true;
    return {0, base_kit::json_dumps(v, style)};
}

Param bind_enum_text(const Json& v) {
    // Only a string is accepted; any other kind throws the attribute error named in the header.
    if (v.is_string()) return {0, v.get<std::string>()};
    throw base_kit::Error("'" + py_type_name(v) + "' object has no attribute 'value'");
}

const Json& row_value(const Json& row, const char* key, const Json& fallback) {
    // Throws for a row that is not an object. The result may be fallback itself, so the caller's
    // fallback must outlive it.
    return py_get_ref(row, key, fallback);
}

velkrec::Keywords row_keywords(const Json& row, std::initializer_list<std::pair<const char*, Json>> keys) {
    velkrec::Keywords out;
    for (const auto& [key, fallback] : keys) {
        const Json& value = row_value(row, key, fallback);
        // The address shows whether the row lacked the key. The default lives in the
        // initializer_list, which ends with this call, so it is copied; a value the row holds is
        // pointed to instead.
        if (&value == &fallback)
            out.push_back({key, nullptr, fallback});
        else
            out.push_back({key, &value, nullptr});
    }
    return out;
}

Json import_table(PGconn* conn, const Json& table_export, bool clear_existing, const TableSpec& spec,
                  const RowsSource* source) {
    // Thrown outside the try, so the caller gets an exception here rather than a failure result.
    if (!table_export.is_object())
        throw base_kit::ValueError(std::string(spec.rows_param) + " 必须是字典，而不是 " +
                                   py_type_name(table_export));
    const std::string table = spec.table;
    console_line("\n--- 导入 " + table + " 表 ---");
    try {
        if (clear_existing) {
            // Inside the try, so a failed DELETE becomes a {"success": false} result like any
            // other failure.
            run(conn, "DELETE FROM " + table, {});
            console_line("  已清空" + table + "表现有数据");
        }
        // A missing "data" throws "'data'", which the outer catch reports.
        const Json& rows = py_index(table_export, "data");
        if (!rows.is_array() && !is_rows_marker(rows))
            throw base_kit::Error("data 必须是列表，而不是 " + py_type_name(rows));
        const std::size_t count = row_total(rows);
        const std::string total = std::to_string(count);
        std::size_t inserted = 0;
        for_each_row(rows, source, [&](const Json& row, std::size_t p) {
            try {
                const std::unique_ptr<velkrec::Record> record = spec.make_record(row, p);
                // The id is read from the built record, so a make_record default counts. A null, 0
                // or "" id fails, and the message shows the row's name attribute.
                if (!py_truthy((*record)[spec.id_attr]))
                    throw base_kit::Error(std::string(spec.id_attr) + "不能为空: " +
                                          base_kit::shown_text(py_str((*record)[spec.name_attr])));
                auto [sql, params] = spec.statement(*record, row, p);
                run(conn, sql, std::move(params));
                ++inserted;
                // p starts at 1. With an interval of 20, lines are printed at rows 20, 40, …, but
                // not for the first row.
                if (p % static_cast<std::size_t>(spec.progress_interval) == 0)
                    console_line("    已处理 " + std::to_string(p) + "/" + total + " 个" + spec.noun);
            } catch (const std::exception& e) {
                // The server's refusal may quote the row's text.
                console_line("    " + std::string(spec.noun) + "导入失败 [" + std::to_string(p) + "]: " +
                             base_kit::shown_text(e.what()));
                // Rethrowing ends the row loop. The outer catch prints the table failure and
                // reports a count of 0, even when earlier rows were inserted.
                throw;
            }
        });
        console_line("✓ " + table + " - 导入成功，" + std::to_string(inserted) + "/" + total + " 条记录");
        return {{"success", true}, {"count", inserted}, {"total", count}};
    } catch (const std::exception& e) {
        // Control characters are escaped before the text is printed or returned.
        const std::string text = base_kit::shown_text(e.what());
        console_line("✗ " + table + " - 导入失败: " + text);
        return {{"success", false}, {"error", text}, {"count", 0}};
    }
}

}  // namespace pack_loader::table_frame
