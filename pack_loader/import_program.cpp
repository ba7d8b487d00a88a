/*
 * Runs the import from its settings. Built-in values are replaced by environment variables, and
 * each override must match the kind of the value it replaces. run_import_program validates the
 * package first and only then calls run_import_main. run_import_main checks the file, chooses the
 * import by the configured type or the file's suffix, connects, runs the import and prints its
 * result. It then closes the connection whether or not the import failed.
 */
#include "import_program.h"

#include "complete_import.h"
#include "config_import.h"
#include "py_values.h"
#include "validation.h"

#include "base_kit/console.h"
#include "base_kit/errors.h"
#include "base_kit/json_text.h"
#include "base_kit/pq_util.h"
#include "base_kit/py_text.h"

#include <QFileInfo>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>

namespace pack_loader {

using Json = nlohmann::ordered_json;
using base_kit::console_line;

namespace {

const std::string rule(50, '=');

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool fits_int(const Json& v) {
    // An unsigned value is compared as uint64 first, since reading it as int64 could wrap above
    // INT64_MAX.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<int>::max());
    if (!v.is_number_integer()) return false;
    const std::int64_t i = v.get<std::int64_t>();
    return i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max();
}

// Replaces the built-in values by those of the variable's JSON object, each
// of the same kind as the value it replaces.
void override_from(const char* variable, Json& setting) {
    const char* text = std::getenv(variable);
    if (!text) return;
    Json given;
    try {
        given = base_kit::json_loads(text);
    } catch (const std::exception& e) {
        throw base_kit::ValueError(std::string(variable) + ": " + e.what());
    }
    if (!given.is_object()) throw base_kit::ValueError(std::string(variable) + " 必须是JSON对象");
    for (auto it = given.begin(); it != given.end(); ++it) {
        if (!setting.contains(it.key())) throw base_kit::ValueError(std::string(variable) + " 不支持的键: " + it.key());
        Json& slot = setting[it.key()];
        const bool same = (slot.is_number_integer() && base_kit::is_json_integer(it.value())) ||
                          (slot.is_boolean() && it.value().is_boolean()) ||
                          (slot.is_string() && it.value().is_string());
        if (!same) throw base_kit::ValueError(std::string(variable) + " 的值类型错误: " + it.key());
        // Integer settings are used as int: a wider number would wrap.
        if (slot.is_number_integer() && !fits_int(it.value()))
            throw base_kit::ValueError(std::string(variable) + " 的值超出范围: " + it.key() + " = " +
                                       base_kit::json_integer_text(it.value()));
        slot = it.value();
    }
}

void report(const Json& result) {
    console_line("\n" + rule);
    if (result.value("status", Json()) == "success") {
        console_line("🎉 导入成功！");
        // A missing part, a missing key or a value that is not a number counts as 0, and a count
        // of 0 prints no line.
        const auto count = [&](const char* part, const char* key) -> long long {
            if (!result.contains(part) || !result[part].is_object()) return 0;
            const Json& r = result[part];
            return r.contains(key) && r[key].is_number() ? r[key].get<long long>() : 0;
        };
        if (const long long n = count("config_import", "total_records"))
            console_line("📊 配置表: " + base_kit::group_int(n) + " 条记录");
        if (const long long n = count("tsdata_import", "total_rows"))
            console_line("📈 时间序列: " + base_kit::group_int(n) + " 行数据");
    } else {
        console_line("❌ 导入失败: " + (result.contains("error") ? shown_str(result["error"]) : "未知错误"));
    }
}

std::string validation_reason(const Json& result) {
    // A missing status reads as "error". String recommendations are shown as text and others by
    // py_repr, giving for example "状态 poor; check tables".
    std::string reason = "状态 " + result.value("overall_status", std::string("error"));
    for (const Json& r : result.value("recommendations", Json::array()))
        reason += "; " + (r.is_string() ? base_kit::shown_text(r.get<std::string>()) : base_kit::py_repr(r));
    return reason;
}

}  // namespace

std::string detect_import_type(const std::string& file_path) {
    if (ends_with(file_path, ".zip")) return "complete";
    if (ends_with(file_path, ".json")) return "config_only";
    throw base_kit::ValueError("不支持的文件格式: " + base_kit::shown_text(file_path));
}

ImportSettings load_import_settings() {
    ImportSettings s;
    s.export_file = "optimized_exports/velk_complete_export_20250803_215725.zip";
    s.target_db_config = {{"host", "localhost"}, {"port", 5432}, {"user", "postgres"}, {"dbname", "velk_import_test10"}};
    s.import_options = {{"clear_config_tables", false},
                        {"clear_tsdata", false},
                        {"batch_size", 50000},
                        {"import_type", "auto"}};
    // The path is taken as it stands. Its suffix decides the import type only when import_type is
    // "auto".
    if (const char* file = std::getenv("VELK_EXPORT_FILE")) s.export_file = file;
    override_from("VELK_TARGET_DB_CONFIG", s.target_db_config);
    override_from("VELK_IMPORT_OPTIONS", s.import_options);
    return s;
}

void run_import_main(const ImportSettings& settings) {
    const std::string& file = settings.export_file;
    const Json& options = settings.import_options;
    console_line("VELK完整导入工具");
    console_line(rule);
    // A missing file ends the run after a message, before any connection is made.
    if (!QFileInfo::exists(QString::fromStdString(file))) {
        console_line("✗ 导入文件不存在: " + base_kit::shown_text(file));
        return;
    }
    const std::string configured = options.at("import_type").get<std::string>();
    // detect_import_type sits outside every try, so its ValueError reaches the caller. A
    // configured type is used unchecked, and an unknown one is reported only after connecting.
    const std::string type = configured == "auto" ? detect_import_type(file) : configured;
    console_line("导入文件: " + base_kit::shown_text(file));
    console_line("导入类型: " + type);

    base_kit::PgConn conn;
    try {
        const Json& db = settings.target_db_config;
        std::vector<std::pair<std::string, std::string>> params;
        for (const char* key : {"host", "port", "user", "dbname"}) {
            const Json& v = db.at(key);
            // A string is passed as it is. Other values are passed as their JSON text, so port
            // 5432 becomes "5432", while dump would quote a string.
            params.emplace_back(key, v.is_string() ? v.get<std::string>() : v.dump());
        }
        conn = base_kit::connect(params);
    } catch (const std::exception& e) {
        console_line(std::string("✗ 连接失败: ") + e.what());
        return;
    }
    console_line("✓ 数据库连接成功");
    try {
        if (type == "complete") {
            report(import_complete_velk(conn.get(), file, options.at("clear_config_tables").get<bool>(),
                                        options.at("clear_tsdata").get<bool>(), options.at("batch_size").get<int>()));
        } else if (type == "config_only") {
            report(import_config_only(conn.get(), file, options.at("clear_config_tables").get<bool>()));
        } else {
            console_line("✗ 不支持的导入类型: " + type);
        }
    } catch (const std::exception& e) {
        console_line("✗ 导入过程中发生错误: " + base_kit::shown_text(e.what()));
    }
    // The connection is closed even after a failed import, since the catch above swallows every
    // exception.
    conn.reset();
    console_line("✓ 数据库连接已关闭");
}

namespace {

// The record goes (with the metadata document it holds) before the import
// reads the package's documents again, so the two never take memory together.
bool validated(const ImportSettings& settings) {
    const Json result = validate_export_package(settings.export_file);
    const std::string status = result.value("overall_status", std::string());
    // Any status other than "excellent" or "good", including a missing one, stops the program
    // before the import.
    if (status != "excellent" && status != "good") {
        console_line("✗ 导出包验证失败: " + validation_reason(result));
        return false;
    }
    console_line("✓ 导出包验证成功: " + base_kit::shown_text(settings.export_file));
    console_line("result = " + base_kit::py_repr(result));
    print_validation_report(result);
    return true;
}

}  // namespace

void run_import_program(const ImportSettings& settings) {
    if (validated(settings)) run_import_main(settings);
}

}  // namespace pack_loader
