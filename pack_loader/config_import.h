#pragma once
// Importing the configuration tables of a ConfigExportDocument.
#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include <string>

namespace pack_loader {

class RowsSource;

// Imports units, metrics, sources and tags, in this order, stopping at the
// first failed table. Returns the ConfigImportSummary: start_time,
// imported_tables (name -> count), total_records, success_count,
// failed_tables ([{table_name, error}]) and, when no table failed, end_time.
// Throws base_kit::ValueError for a config_data that is not an object, and
// base_kit::Error for a table entry without "data" or tables that cannot be
// looked up (tables imported before stay).
// Rows left in a document's text (markers) are read from `rows`.
nlohmann::ordered_json import_config_tables(PGconn* conn, const nlohmann::ordered_json& config_data,
                                            bool clear_existing = false, const RowsSource* rows = nullptr);

// Reads a configuration JSON file and imports it. Returns the summary with
// import_type "config_only", source_file, status ("success"/"error") and, when
// a table failed, error; or {status: "error", error} when the file cannot be
// read or parsed. Errors of import_config_tables pass to the caller.
nlohmann::ordered_json import_config_only(PGconn* conn, const std::string& json_file,
                                          bool clear_existing = false);

}  // namespace pack_loader
