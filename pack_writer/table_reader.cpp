#include "pack_writer.h"
#include "text_forms.h"

#include "base_kit/console.h"
#include "base_kit/errors.h"
#include "base_kit/json_text.h"
#include "base_kit/pq_util.h"

#include <charconv>
#include <cmath>
#include <limits>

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

bool is_null_marker(const Json& v)
{
    if (!v.is_string())
        return false;
    const auto& s = v.get_ref<const std::string&>();
    return s.empty() || s == "NULL" || s == "[null]" || s == "null";
}

Json cell_value(Oid type, std::string_view text)
{
    switch (type) {
    case BOOLOID:
        return text == "t";
    case INT2OID:
    case INT4OID:
    case INT8OID: {
        long long v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size())
            throw base_kit::ValueError("无法转换整数: " + std::string(text));
        return v;
    }
    case FLOAT4OID:
    case FLOAT8OID:
        return server_float(text);
    case JSONOID:
    case JSONBOID:
        return base_kit::json_loads(text);
    case TIMESTAMPTZOID:
    case TIMESTAMPOID:
        return cell_date_time_text(text);
    default:
        // Texts, enumeration labels, dates; kinds without a JSON form keep
        // the server's text, which it accepts back.
        return std::string(text);
    }
}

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

std::optional<Json> export_table_data(PGconn* conn, const std::string& table_name,
                                      const std::optional<std::string>& order_column)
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

        base_kit::PgResult res = base_kit::exec(conn, sql);
        int ncols = PQnfields(res.get());
        int nrows = PQntuples(res.get());
        Json columns = Json::array();
        for (int c = 0; c < ncols; ++c)
            columns.push_back(PQfname(res.get(), c));
        Json data = Json::array();
        for (int r = 0; r < nrows; ++r) {
            Json row = Json::object();
            for (int c = 0; c < ncols; ++c) {
                Json v;
                if (!PQgetisnull(res.get(), r, c)) {
                    v = cell_value(PQftype(res.get(), c),
                                   std::string_view(PQgetvalue(res.get(), r, c), std::size_t(PQgetlength(res.get(), r, c))));
                    if (is_null_marker(v))
                        v = nullptr;
                }
                row[columns[std::size_t(c)].get_ref<const std::string&>()] = std::move(v);
            }
            data.push_back(std::move(row));
        }
        Json out = Json::object();
        out["columns"] = std::move(columns);
        out["data"] = std::move(data);
        out["row_count"] = nrows;
        return out;
    } catch (const std::exception& e) {
        base_kit::console_line("✗ " + table_name + " 表导出失败: " + e.what());
        return std::nullopt;
    }
}

}  // namespace pack_writer
