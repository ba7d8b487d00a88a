/*
 * Runs a complete import of an exported package. It unpacks the package into a private temporary
 * directory, shows the metadata, can truncate tsdata, imports the configuration tables, and
 * imports the sample files only when that configuration import fully succeeded. Each step's result
 * goes into a summary JSON. run_steps throws to stop at the first hard failure, such as failed
 * configuration tables or failed sample files. import_complete_velk catches that failure, marks
 * the summary with status "error" and the message, and removes the temporary directory however the
 * steps ended.
 */
#include "complete_import.h"

#include "config_import.h"
#include "config_document.h"
#include "json_documents.h"
#include "package_unpack.h"
#include "py_values.h"
#include "tsdata_import.h"

#include "base_kit/console.h"
#include "base_kit/date_time.h"
#include "base_kit/errors.h"
#include "base_kit/pq_util.h"
#include "base_kit/py_text.h"

#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <exception>

namespace pack_loader {

using base_kit::console_line;

namespace {

// Positive and non-zero count of a sub-summary, else 0.
long long count_of(const Json& record, const char* key) {
    // Returns 0 when the record is not an object, lacks the key, or holds a non-number, so a null
    // sub-summary from a skipped step counts as 0.
    if (!record.is_object() || !record.contains(key) || !record[key].is_number()) return 0;
    return record[key].get<long long>();
}

void show_metadata(const std::string& folder, const UnpackedPackage& unpacked) {
    if (!unpacked.metadata) {
        console_line("⚠ 未找到元数据文件");
        return;
    }
    const Json meta = read_json_file(folder + "/" + *unpacked.metadata, *unpacked.metadata);
    const Json& info = py_index(meta, "export_info");
    const Json& export_time = py_index(info, "export_time");
    const Json& range = py_index(info, "time_range");
    const Json& start = py_index(range, "start");
    const Json& end = py_index(range, "end");
    console_line("✓ 元数据加载成功");
    // Printed where they stand: a value may be as large as the document.
    print_shown({"  导出时间: ", export_time});
    print_shown({"  时间范围: ", start, " ~ ", end});
}

// The configuration document's path, or "" after printing why there is none.
std::string config_document(const std::string& folder, const UnpackedPackage& unpacked) {
    if (unpacked.config) return folder + "/" + *unpacked.config;
    // The message depends on unpacked.config_folder: when it is set, the data file is reported
    // missing; otherwise the configuration data is.
    console_line(unpacked.config_folder ? "⚠ 未找到配置表数据文件" : "⚠ 未找到配置表数据");
    return "";
}

// Top-level files first, then those of "tsdata", each group by name as a
// folder listing sorted them: the time-series import keeps this order among
// files of the same time.
std::vector<std::string> sample_files(const std::string& folder, const UnpackedPackage& unpacked) {
    std::vector<std::string> top;
    std::vector<std::string> inner;
    // The split depends only on whether the path contains a slash, e.g. "a.npz" goes to top and
    // "tsdata/b.npz" goes to inner.
    for (const std::string& path : unpacked.samples) (path.find('/') == std::string::npos ? top : inner).push_back(path);
    const auto by_name = [](const std::string& a, const std::string& b) {
        // QString::compare orders by UTF-16 code units, not by the UTF-8 bytes; the two orders can
        // differ for characters outside the Basic Multilingual Plane.
        return QString::fromStdString(a).compare(QString::fromStdString(b)) < 0;
    };
    std::sort(top.begin(), top.end(), by_name);
    std::sort(inner.begin(), inner.end(), by_name);
    std::vector<std::string> paths;
    for (const auto* group : {&top, &inner})
        for (const std::string& path : *group) paths.push_back(folder + "/" + path);
    return paths;
}

bool config_complete(const Json& summary) {
    const long long ok = count_of(summary, "success_count");
    // Complete means at least one table succeeded and failed_tables is absent or empty, so a
    // success_count of 0 fails even when nothing is listed as failed.
    const bool failed = summary.contains("failed_tables") && !summary["failed_tables"].empty();
    return ok > 0 && !failed;
}

void report_config_failure(const Json& summary) {
    const Json failed = summary.value("failed_tables", Json::array());
    console_line("✗ 配置表导入存在失败: 成功" + std::to_string(count_of(summary, "success_count")) + "个表, 失败" +
                 std::to_string(failed.size()) + "个表");
    for (const Json& f : failed)
        console_line("  - " + shown_str(f.value("table_name", Json())) + ": " + shown_str(f.value("error", Json())));
    // This is not caught inside run_steps, so the sample import never runs and
    // import_complete_velk stores the message as the summary's error.
    throw base_kit::Error("配置表导入失败，停止后续导入");
}

void run_steps(PGconn* conn, const std::string& export_file, const std::string& folder, bool clear_config_tables,
               bool clear_tsdata, int batch_size, std::uint64_t sample_memory_limit, Json& summary) {
    console_line("\n--- 步骤1: 解压导出文件 ---");
    const UnpackedPackage unpacked = unpack_package(export_file, folder);
    console_line("✓ 解压完成，包含 " + std::to_string(unpacked.entries) + " 个文件");
    show_metadata(folder, unpacked);
    if (clear_tsdata) {
        console_line("\n--- 清空时间序列数据 ---");
        // TRUNCATE drops every chunk, compressed ones too; a DELETE would have the
        // extension decompress them, which it refuses beyond a limit.
        base_kit::exec(conn, "TRUNCATE tsdata");
        console_line("✓ 时间序列数据已清空");
    }
    console_line("\n--- 步骤2: 导入配置表 ---");
    const std::string document = config_document(folder, unpacked);
    if (document.empty()) {
        // A missing document is not an error: config and tsdata are recorded as not_found and
        // skipped, and the run still ends with status success below.
        summary["config_import"] = {{"status", "not_found"}};
        console_line("\n--- 跳过时间序列数据导入 ---");
        console_line("⚠ 由于配置表导入失败，跳过时间序列数据导入");
        summary["tsdata_import"] = {{"status", "skipped"}, {"reason", "config_import_failed"}};
    } else {
        {  // the parsed document goes before the sample files are read
            // The second argument is the path relative to the folder, e.g. folder "/tmp/x" and
            // document "/tmp/x/config.json" give "config.json".
            const ConfigDocument config = read_config_file(document, document.substr(folder.size() + 1));
            summary["config_import"] = import_config_tables(conn, config.tree, clear_config_tables, &config);
        }
        if (!config_complete(summary["config_import"])) report_config_failure(summary["config_import"]);
        console_line("✓ 配置表导入完全成功");
        console_line("\n--- 步骤3: 导入时间序列数据 ---");
        const std::vector<std::string> samples = sample_files(folder, unpacked);
        if (samples.empty()) {
            console_line("⚠ 未找到时间序列数据文件");
            summary["tsdata_import"] = {{"status", "not_found"}};
        } else {
            console_line("找到 " + std::to_string(samples.size()) + " 个npz文件");
            summary["tsdata_import"] = import_tsdata_from_npz(conn, samples, batch_size, sample_memory_limit);
            // summary is non-const here, so a missing failed_files key is inserted as null, and
            // null counts as empty.
            const Json& failed = summary["tsdata_import"]["failed_files"];
            if (!failed.empty()) {
                std::string names;
                for (const Json& f : failed) names += (names.empty() ? "" : ", ") + shown_str(f["filename"]);
                throw base_kit::Error("时间序列文件导入失败: " + names);
            }
        }
    }
    // Reached only when no step threw, so status stays "in_progress" until the catch in
    // import_complete_velk replaces it with "error".
    summary["status"] = "success";
    console_line("\n=== 完整导入成功 ===");
    // A zero or missing total skips its line.
    if (const long long n = count_of(summary["config_import"], "total_records"))
        console_line("配置表: " + base_kit::group_int(n) + " 条记录");
    if (const long long n = count_of(summary["tsdata_import"], "total_rows"))
        console_line("时间序列: " + base_kit::group_int(n) + " 行数据");
}

}  // namespace

Json import_complete_velk(PGconn* conn, const std::string& export_file, bool clear_config_tables, bool clear_tsdata,
                          int batch_size, std::uint64_t sample_memory_limit) {
    console_line("=== 开始完整VELK导入 ===");
    console_line("导入文件: " + base_kit::shown_text(export_file));
    // Checked before the temporary directory exists, so a missing file is thrown out of the
    // function instead of being reported in the summary.
    if (!QFileInfo::exists(QString::fromStdString(export_file)))
        throw base_kit::FileError("导出文件不存在: " + base_kit::shown_text(export_file));
    PrivateTempDir temp;
    console_line("临时目录: " + temp.path());
    Json summary = {{"import_time", base_kit::DateTime::now_local().naive().isoformat()},
                    {"source_file", export_file},
                    {"temp_dir", temp.path()},
                    {"config_import", nullptr},
                    {"tsdata_import", nullptr},
                    {"status", "in_progress"}};
    try {
        run_steps(conn, export_file, temp.path(), clear_config_tables, clear_tsdata, batch_size, sample_memory_limit, summary);
    } catch (const std::exception& e) {
        const std::string text = "导入过程中发生错误: " + base_kit::shown_text(e.what());
        console_line("✗ " + text);
        summary["status"] = "error";
        summary["error"] = text;
    }
    // Runs after success and after a caught error alike; a failure to remove the directory is only
    // printed and does not change the summary.
    if (const auto failure = temp.remove())
        console_line("⚠ 清理临时目录失败: " + *failure);
    else
        console_line("✓ 临时目录已清理: " + temp.path());
    return summary;
}

}  // namespace pack_loader
