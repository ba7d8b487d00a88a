/*
 * Imports the configuration tables of a document in a fixed order and sums the outcome into a
 * summary object. import_config_tables calls one importer for each table that is present with
 * data. It passes along the RowsSource so that rows left in the text as markers can be read. It
 * stops at the first table whose import reports failure or throws. import_config_only first reads
 * a JSON file into a ConfigDocument, which then serves as that RowsSource, and adds a status to
 * the summary.
 */
#include "config_import.h"

#include "config_document.h"

#include "console.h"
#include "errors.h"
#include "json_documents.h"
#include "py_text.h"
#include "table_import.h"
#include "date_time.h"

namespace pack_loader {
namespace {

using base_kit::console_line;
using Importer = Json (*)(PGconn*, const Json&, bool, const RowsSource*);

struct TableStep {
    const char* name;
    Importer importer;
};

// Dependency order: metrics need units, tags need sources and metrics.
const TableStep kTableImportOrder[] = {{"units", &import_units_table},
                                       {"metrics", &import_metrics_table},
                                       {"sources", &import_sources_table},
                                       {"tags", &import_tags_table}};

}  // namespace

Json import_config_tables(PGconn* conn, const Json& config_data, bool clear_existing, const RowsSource* rows) {
    if (!config_data.is_object())
        throw base_kit::ValueError("config_data 必须是字典，而不是 " + py_type_name(config_data));
    const Json no_tables = Json::object();
    // A document without "tables" acts as one with no tables: every step is skipped and the
    // summary shows no failure and nothing imported.
    const Json& tables = py_get_ref(config_data, "tables", no_tables);
    console_line("开始导入配置表数据...");
    Json summary = {{"start_time", base_kit::DateTime::now_local().naive().isoformat()},
                    {"imported_tables", Json::object()},
                    {"total_records", 0},
                    {"success_count", 0},
                    {"failed_tables", Json::array()}};
    for (const TableStep& step : kTableImportOrder) {
        // py_index on a table entry without "data" runs outside the try below, so its error passes
        // to the caller instead of becoming a failed table.
        if (!(py_contains(tables, step.name) && py_truthy(py_index(py_index(tables, step.name), "data")))) {
            console_line(std::string("⚠ 跳过 ") + step.name + " 表（无数据或表不存在）");
            continue;
        }
        std::string failure;
        try {
            // An exception from the importer and a result with a falsy "success" both end in the
            // same failure path.
            const Json result = step.importer(conn, py_index(tables, step.name), clear_existing, rows);
            if (py_truthy(py_index(result, "success"))) {
                const Json& count = py_index(result, "count");
                summary["imported_tables"][step.name] = count;
                // py_add sums the counts as they come from each importer's result.
                summary["total_records"] = py_add(summary["total_records"], count);
                summary["success_count"] = summary["success_count"].get<int>() + 1;
                continue;
            }
            failure = base_kit::shown_text(py_str(py_index(result, "error")));
        } catch (const std::exception& e) {
            failure = base_kit::shown_text(e.what());
        }
        console_line(std::string("✗ ") + step.name + " - 导入异常: " + failure);
        summary["failed_tables"].push_back({{"table_name", step.name}, {"error", failure}});
        // Returning here leaves later tables unimported and end_time unset; tables imported before
        // stay.
        return summary;
    }
    summary["end_time"] = base_kit::DateTime::now_local().naive().isoformat();
    console_line("\n配置表导入完成！成功: " + std::to_string(summary["success_count"].get<int>()) + " 个表");
    return summary;
}

Json import_config_only(PGconn* conn, const std::string& json_file, bool clear_existing) {
    console_line("=== 开始配置表导入 ===");
    ConfigDocument document;
    try {
        document = read_config_file(json_file, json_file);
    } catch (const std::exception& e) {
        console_line(std::string("✗ 加载失败: ") + base_kit::shown_text(e.what()));
        // The console shows the message through shown_text, while the returned error keeps
        // e.what() unchanged.
        return {{"status", "error"}, {"error", e.what()}};
    }
    console_line("✓ 成功加载: " + base_kit::shown_text(json_file));
    // The document itself is the RowsSource, so markers in its tree are read from json_file again
    // during the import.
    Json summary = import_config_tables(conn, document.tree, clear_existing, &document);
    summary["import_type"] = "config_only";
    summary["source_file"] = json_file;
    const bool failed = !summary["failed_tables"].empty();
    summary["status"] = failed ? "error" : "success";
    // import_config_tables stops at the first failure, so failed_tables holds at most one entry
    // here.
    if (failed) summary["error"] = summary["failed_tables"][0]["error"];
    return summary;
}

}  // namespace pack_loader
