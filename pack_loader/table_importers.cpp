// The four configuration-table importers on the shared frame.
#include "table_frame.h"
#include "table_import.h"

namespace pack_loader {
namespace {

using table_frame::bind_enum_text;
using table_frame::bind_integer;
using table_frame::bind_json;
using table_frame::bind_value;
using table_frame::Param;
using table_frame::row_keywords;
using table_frame::row_value;

// Only lay out the statement's text. The server ignores this whitespace.
const std::string kIndent = "\n                    ";
const std::string kTail = "\n                ";

// The row's localised name column, when the document carries it, goes in
// after the fixed columns so that a package round trip keeps it.
void add_optional_column(const Json& row, const char* column, std::string& columns,
                         std::string& values, std::vector<Param>& params) {
    // A key that is present but null still adds the column and binds NULL. A row that is not an
    // object adds nothing.
    if (!row.is_object() || !row.contains(column)) return;
    params.push_back(bind_value(row[column]));
    columns += std::string(", ") + column;
    // The placeholder number is taken after the push. Units has 7 fixed parameters, so
    // unit_name_zh becomes $8; for metrics, with 9, it becomes $10.
    values += ", $" + std::to_string(params.size());
}

std::pair<std::string, std::vector<Param>> units_statement(velkrec::Record& r, const Json& row, std::size_t) {
    // The order here must match the column list and the $n numbers. created_at and updated_at come
    // from the row itself rather than the record, and COALESCE replaces a NULL with NOW().
    std::vector<Param> params = {bind_integer(r["unit_id"], "unit_id"),     bind_value(r["unit_name"]),
                                 bind_value(r["unit_symbol"]), bind_value(r["unit_type"]),
                                 bind_json(r["description"]),  bind_value(row_value(row, "created_at")),
                                 bind_value(row_value(row, "updated_at"))};
    // These are kept as strings so that add_optional_column can append to both.
    std::string columns = "unit_id, unit_name, unit_symbol, unit_type, description, created_at, updated_at";
    std::string values = "$1, $2, $3, $4, $5, COALESCE($6, NOW()), COALESCE($7, NOW())";
    add_optional_column(row, "unit_name_zh", columns, values, params);
    return {kIndent + "INSERT INTO units (" + columns + ")" + kIndent + "VALUES (" + values + ")" + kTail,
            std::move(params)};
}

// unit_id is checked as an integer like metric_id. data_type and aggregation_method must be
// strings, or bind_enum_text throws.
std::pair<std::string, std::vector<Param>> metrics_statement(velkrec::Record& r, const Json& row, std::size_t) {
    std::vector<Param> params = {bind_integer(r["metric_id"], "metric_id"),
                                 bind_value(r["metric_name"]),
                                 bind_integer(r["unit_id"], "unit_id"),
                                 bind_enum_text(r["data_type"]),
                                 bind_enum_text(r["aggregation_method"]),
                                 bind_json(r["retention_policy"]),
                                 bind_json(r["description"]),
                                 bind_value(row_value(row, "created_at")),
                                 bind_value(row_value(row, "updated_at"))};
    // Holds only the tail of the column list, so the optional column lands after updated_at,
    // matching $10.
    std::string columns = "retention_policy, description, created_at, updated_at";
    std::string values = "$1, $2, $3, $4, $5, $6, $7, COALESCE($8, NOW()), COALESCE($9, NOW())";
    add_optional_column(row, "metric_name_zh", columns, values, params);
    return {kIndent + "INSERT INTO metrics (metric_id, metric_name, unit_id, data_type, aggregation_method, " +
                kIndent + columns + ")" + kIndent + "VALUES (" + values + ")" + kTail,
            std::move(params)};
}

// Empty values of these source attributes get their defaults; p numbers the
// row from 1 for the default name.
void fill_source_defaults(velkrec::SourceInfo& r, std::size_t p) {
    // row_keywords supplies defaults only for missing keys. A falsy value that is present is
    // replaced here instead: at p = 3 a source_name of "" becomes "UNKNOWN3", and an interval_msec
    // of 0 becomes 1000.
    const std::pair<const char*, Json> defaults[] = {{"source_name", "UNKNOWN" + std::to_string(p)},
                                                     {"source_type", "UNKNOWN"},
                                                     {"interval_msec", 1000},
                                                     {"status", "ACTIVE"},
                                                     {"protocol", "OPC-UA"},
                                                     {"endpoint", "UNKNOWN"}};
    for (const auto& [attr, value] : defaults)
        if (!py_truthy(r[attr])) r.set(attr, value);
}

std::pair<std::string, std::vector<Param>> sources_statement(velkrec::Record& record, const Json& row,
                                                             std::size_t p) {
    // Relies on the sources spec's make_record building a SourceInfo; this function is paired only
    // with that spec.
    auto& r = static_cast<velkrec::SourceInfo&>(record);
    // Runs before binding, so the defaults are what gets inserted. The empty-id check has already
    // run, so it never sees these defaults.
    fill_source_defaults(r, p);
    std::vector<Param> params = {bind_integer(r["source_id"], "source_id"),     bind_value(r["source_name"]),
                                 bind_value(r["source_type"]),   bind_integer(r["interval_msec"], "interval_msec"),
                                 bind_enum_text(r["status"]),    bind_enum_text(r["protocol"]),
                                 bind_value(r["endpoint"]),      bind_json(r["auth_config"]),
                                 bind_json(r["conn_policy"]),    bind_json(r["description"]),
                                 bind_value(row_value(row, "created_at")),
                                 bind_value(row_value(row, "updated_at"))};
    // Twelve parameters and twelve placeholders; sources has no optional column.
    return {kIndent +
                "INSERT INTO sources (source_id, source_name, source_type, interval_msec, status, protocol, "
                "endpoint," +
                kIndent + "auth_config, conn_policy, description, created_at, updated_at)" + kIndent +
                "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, COALESCE($11, NOW()), COALESCE($12, NOW()))" +
                kTail,
            std::move(params)};
}

std::pair<std::string, std::vector<Param>> tags_statement(velkrec::Record& r, const Json& row, std::size_t) {
    // positive_error and negative_error use bind_value, so fractions are kept and bound as float8.
    std::vector<Param> params = {bind_integer(r["tag_id"], "tag_id"),
                                 bind_value(r["tag_name"]),
                                 bind_integer(r["metric_id"], "metric_id"),
                                 bind_value(r["positive_error"]),
                                 bind_value(r["negative_error"]),
                                 bind_integer(r["source_id"], "source_id"),
                                 bind_value(r["source_tagname"]),
                                 bind_json(r["description"]),
                                 bind_value(row_value(row, "created_at")),
                                 bind_value(row_value(row, "updated_at")),
                                 bind_value(r["is_deleted"])};
    // is_deleted, $11, has no COALESCE. Its false default applies only when the key is missing; a
    // null in the row binds NULL.
    return {kIndent +
                "INSERT INTO tags (tag_id, tag_name, metric_id, positive_error, negative_error, source_id," +
                kIndent + "source_tagname, description, created_at, updated_at, is_deleted)" + kIndent +
                "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, COALESCE($9, NOW()), COALESCE($10, NOW()), $11)" + kTail,
            std::move(params)};
}

}  // namespace

Json import_units_table(PGconn* conn, const Json& units_data, bool clear_existing, const RowsSource* rows) {
    // Built once on the first call and shared by later calls; its lambdas capture nothing. unit_id
    // defaults to null, so a row without it fails the empty-id check.
    static const table_frame::TableSpec spec{
        "units", "units_data", "单位", "unit_id", "unit_name", 20,
        [](const Json& row, std::size_t) {
            return std::make_unique<velkrec::UnitInfo>(row_keywords(
                row, {{"unit_id", nullptr}, {"unit_name", ""}, {"unit_symbol", ""}, {"unit_type", ""},
                      {"description", nullptr}}));
        },
        units_statement};
    return table_frame::import_table(conn, units_data, clear_existing, spec, rows);
}

Json import_metrics_table(PGconn* conn, const Json& metrics_data, bool clear_existing, const RowsSource* rows) {
    // The "REAL" and "NONE" defaults are strings, so a row missing these keys still passes
    // bind_enum_text.
    static const table_frame::TableSpec spec{
        "metrics", "metrics_data", "指标", "metric_id", "metric_name", 20,
        [](const Json& row, std::size_t) {
            return std::make_unique<velkrec::MetricsInfo>(row_keywords(
                row, {{"metric_id", nullptr}, {"metric_name", ""}, {"unit_id", nullptr}, {"data_type", "REAL"},
                      {"aggregation_method", "NONE"}, {"retention_policy", nullptr}, {"description", nullptr}}));
        },
        metrics_statement};
    return table_frame::import_table(conn, metrics_data, clear_existing, spec, rows);
}

Json import_sources_table(PGconn* conn, const Json& sources_data, bool clear_existing, const RowsSource* rows) {
    // p gives each unnamed source a distinct default name, "UNKNOWN" plus its row number. Progress
    // is printed every 10 rows.
    static const table_frame::TableSpec spec{
        "sources", "sources_data", "数据源", "source_id", "source_name", 10,
        [](const Json& row, std::size_t p) {
            return std::make_unique<velkrec::SourceInfo>(row_keywords(
                row, {{"source_id", nullptr}, {"source_name", "UNKNOWN" + std::to_string(p)}, {"source_type", "UNKNOWN"},
                      {"interval_msec", 1000}, {"status", "ACTIVE"}, {"protocol", "OPC-UA"},
                      {"endpoint", "UNKNOWN"}, {"auth_config", nullptr}, {"conn_policy", nullptr},
                      {"description", nullptr}}));
        },
        sources_statement};
    return table_frame::import_table(conn, sources_data, clear_existing, spec, rows);
}

Json import_tags_table(PGconn* conn, const Json& tags_data, bool clear_existing, const RowsSource* rows) {
    // Progress is printed every 50 rows. is_deleted defaults to false, which binds as a bool.
    static const table_frame::TableSpec spec{
        "tags", "tags_data", "标签", "tag_id", "tag_name", 50,
        [](const Json& row, std::size_t) {
            return std::make_unique<velkrec::TagInfo>(row_keywords(
                row, {{"tag_id", nullptr}, {"tag_name", ""}, {"metric_id", nullptr}, {"positive_error", nullptr},
                      {"negative_error", nullptr}, {"source_id", nullptr}, {"source_tagname", nullptr},
                      {"description", nullptr}, {"is_deleted", false}}));
        },
        tags_statement};
    return table_frame::import_table(conn, tags_data, clear_existing, spec, rows);
}

}  // namespace pack_loader
