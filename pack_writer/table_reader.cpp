#include "pack_writer.h"
#include "row_stream.h"
#include "text_forms.h"

#include "base_kit/console.h"
#include "base_kit/errors.h"
#include "base_kit/json_events.h"
#include "base_kit/json_text.h"

#include <charconv>
#include <exception>

namespace pack_writer {

namespace {

// Type identifiers of pg_type for the kinds that get their own JSON form.
constexpr Oid BOOLOID = 16;
constexpr Oid INT8OID = 20;
constexpr Oid INT2OID = 21;
constexpr Oid INT4OID = 23;
constexpr Oid JSONOID = 114;
constexpr Oid FLOAT4OID = 700;
constexpr Oid FLOAT8OID = 701;
constexpr Oid TIMESTAMPOID = 1114;
constexpr Oid TIMESTAMPTZOID = 1184;
constexpr Oid JSONBOID = 3802;

// Texts that stand for a missing value, in text columns and as JSON strings.
bool is_null_marker(std::string_view s)
{
    return s.empty() || s == "NULL" || s == "[null]" || s == "null";
}

void write_text(base_kit::JsonWriter& out, std::string_view text)
{
    if (is_null_marker(text))
        out.null();
    else
        out.string(text);
}

void write_json(base_kit::JsonWriter& out, const Json& v, int level)
{
    if (v.is_string() && is_null_marker(v.get_ref<const std::string&>()))
        out.null();
    else
        out.value(v, level);
}

// A JSON cell standing at level.
void write_json_text(base_kit::JsonWriter& out, Oid type, std::string_view text, int level)
{
    // json keeps a repeated key, which the tree holds once; jsonb has none,
    // so its text goes from the reader to the writer without a tree, except a
    // string, which may be a null marker.
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (type == JSONOID || (start != std::string_view::npos && text[start] == '"'))
        write_json(out, base_kit::json_loads(text), level);
    else
        base_kit::read_json_events(text, out.events(level));
}

// One cell standing at level, in the form its type has in the document.
void write_cell(base_kit::JsonWriter& out, Oid type, std::string_view text, int level)
{
    switch (type) {
    case BOOLOID:
        out.boolean(text == "t");
        return;
    case INT2OID:
    case INT4OID:
    case INT8OID: {
        long long v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size())
            throw base_kit::ValueError("无法转换整数: " + std::string(text));
        out.integer(v);
        return;
    }
    case FLOAT4OID:
    case FLOAT8OID:
        out.number(server_float(text));
        return;
    case JSONOID:
    case JSONBOID:
        write_json_text(out, type, text, level);
        return;
    case TIMESTAMPTZOID:
    case TIMESTAMPOID:
        write_text(out, cell_date_time_text(text));
        return;
    default:
        // Texts, enumeration labels, dates; kinds without a JSON form keep
        // the server's text, which it accepts back.
        write_text(out, text);
    }
}

// A failure of the caller's row_done, which is no failure of the table.
struct AfterRowFailure {
    std::exception_ptr error;
};

}  // namespace

bool is_plain_identifier(const std::string& name)
{
    if (name.empty() || name.size() > 63)
        return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!alpha(name[0]))
        return false;
    for (char c : name)
        if (!alpha(c) && !(c >= '0' && c <= '9'))
            return false;
    return true;
}

std::optional<ExportedTable> export_table_data(PGconn* conn, const std::string& table_name,
                                               const std::optional<std::string>& order_column,
                                               base_kit::JsonWriter& out, int level,
                                               const std::function<void()>& row_done)
{
    try {
        bool ordered = order_column && !order_column->empty();
        // Both names become SQL text, so only plain identifiers pass.
        if (!is_plain_identifier(table_name))
            throw base_kit::ValueError("非法的表名: " + table_name);
        if (ordered && !is_plain_identifier(*order_column))
            throw base_kit::ValueError("非法的排序列名: " + *order_column);
        std::string sql = "SELECT * FROM public." + table_name;
        if (ordered)
            sql += " ORDER BY " + *order_column + " ASC";

        RowStream rows(conn, sql);
        const PGresult* res = rows.next();
        ExportedTable table;
        const int ncols = PQnfields(res);
        std::vector<Oid> types;
        for (int c = 0; c < ncols; ++c) {
            table.columns.emplace_back(PQfname(res, c));
            types.push_back(PQftype(res, c));
        }
        const int members = level + 1, rows_at = level + 2, cells = level + 3;
        out.open(true);
        out.item(members, true);
        out.key("columns");
        out.open(false);
        for (int c = 0; c < ncols; ++c) {
            out.item(rows_at, c == 0);
            out.string(table.columns[std::size_t(c)]);
        }
        out.close(false, rows_at, ncols > 0);
        out.item(members, false);
        out.key("data");
        out.open(false);
        for (; RowStream::is_row(res); res = rows.next()) {
            out.item(rows_at, table.row_count == 0);
            out.open(true);
            for (int c = 0; c < ncols; ++c) {
                out.item(cells, c == 0);
                out.key(table.columns[std::size_t(c)]);
                if (PQgetisnull(res, 0, c))
                    out.null();
                else
                    write_cell(out, types[std::size_t(c)],
                               std::string_view(PQgetvalue(res, 0, c), std::size_t(PQgetlength(res, 0, c))), cells);
            }
            out.close(true, cells, ncols > 0);
            ++table.row_count;
            if (row_done) {
                try {
                    row_done();
                } catch (...) {
                    throw AfterRowFailure{std::current_exception()};
                }
            }
        }
        out.close(false, rows_at, table.row_count > 0);
        out.item(members, false);
        out.key("row_count");
        out.integer(table.row_count);
        out.close(true, members, true);
        return table;
    } catch (const AfterRowFailure& f) {
        std::rethrow_exception(f.error);
    } catch (const std::exception& e) {
        base_kit::console_line("✗ " + table_name + " 表导出失败: " + e.what());
        return std::nullopt;
    }
}

}  // namespace pack_writer
