#pragma once
// The four configuration-table importers. Each inserts the rows of one
// TableExport ({"columns", "data", "row_count"}; only "data" is read, a
// list or a marker of rows read from `rows`) one
// statement per row on the caller's autocommit connection, and returns a
// TableImportResult: {"success": true, "count", "total"} or
// {"success": false, "error", "count": 0}. The first failing row ends the
// table; rows inserted before it stay. A table record that is not a JSON
// object throws base_kit::ValueError before anything is printed.
#include <libpq-fe.h>
#include <nlohmann/json.hpp>

namespace pack_loader {

// Where rows left in a document's text are read (config_document.h).
class RowsSource;

nlohmann::ordered_json import_units_table(PGconn* conn, const nlohmann::ordered_json& units_data,
                                          bool clear_existing = false, const RowsSource* rows = nullptr);
nlohmann::ordered_json import_metrics_table(PGconn* conn, const nlohmann::ordered_json& metrics_data,
                                            bool clear_existing = false, const RowsSource* rows = nullptr);
nlohmann::ordered_json import_sources_table(PGconn* conn, const nlohmann::ordered_json& sources_data,
                                            bool clear_existing = false, const RowsSource* rows = nullptr);
nlohmann::ordered_json import_tags_table(PGconn* conn, const nlohmann::ordered_json& tags_data,
                                         bool clear_existing = false, const RowsSource* rows = nullptr);

}  // namespace pack_loader
