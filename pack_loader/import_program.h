#pragma once
// The import engine's entry points around the two imports, and its settings.
#include <nlohmann/json.hpp>

#include <string>

namespace pack_loader {

// "complete" for a path ending in ".zip", "config_only" for ".json" (exact
// case); otherwise throws base_kit::ValueError "不支持的文件格式: <path>".
std::string detect_import_type(const std::string& file_path);

// The engine's settings. Built-in values, each replaced by an environment
// variable when it is set: VELK_EXPORT_FILE (a path), VELK_TARGET_DB_CONFIG
// and VELK_IMPORT_OPTIONS (JSON objects whose keys replace the built-in
// ones). The password is never a setting: libpq reads PGPASSWORD or the
// password file itself.
struct ImportSettings {
    std::string export_file;
    nlohmann::ordered_json target_db_config;  // host, port, user, dbname
    nlohmann::ordered_json import_options;    // clear_config_tables, clear_tsdata, batch_size, import_type
};
// Throws base_kit::ValueError for an override that is not a JSON object or
// holds a key or value the setting does not have.
ImportSettings load_import_settings();

// Connects to the target, imports the file with the import that fits it,
// prints the outcome and closes the connection. Catches every failure except
// the refusal of detect_import_type.
void run_import_main(const ImportSettings& settings);

// Validates the package and, for an "excellent" or "good" one, prints the
// report and runs run_import_main.
void run_import_program(const ImportSettings& settings);

}  // namespace pack_loader
