/*
 * Runs two manual exports against the database that self_test_target describes and prints what
 * each one returns. Each test goes through on_target, which connects through open_target, hands
 * the raw connection to a lambda, prints any exception the lambda throws and then releases the
 * connection. Each lambda calls one export function and reads fields of the JSON record it returns
 * by key. A "status" of "success" selects the summary lines; any other status prints the record's
 * message.
 */
#include "pack_writer.h"
#include "self_test.h"
#include "text_forms.h"

#include "base_kit/console.h"
#include "base_kit/errors.h"
#include "base_kit/pq_util.h"
#include "base_kit/py_text.h"

#include <cstdlib>

namespace pack_writer {

namespace {

using base_kit::console_line;

// Replaces the setting only when the variable is set and non-empty, so an exported but empty
// VELK_SELFTEST_PORT keeps "5432".
void override_from(const char* variable, std::string& setting)
{
    const char* v = std::getenv(variable);
    if (v && *v)
        setting = v;
}

// Opens the target in autocommit; nullptr when it cannot be reached or refuses.
base_kit::PgConn open_target()
{
    // The environment is read again on every call, so a variable changed between the two tests
    // applies to the next connection.
    SelfTestTarget t = self_test_target();
    try {
        // Any std::exception from connect turns into nullptr, and on_target then prints the
        // failure line instead of running the body.
        return base_kit::connect({{"host", t.host}, {"port", t.port}, {"user", t.user}, {"dbname", t.dbname}});
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Prints the heading, then runs body on the target between the lines that
// report its connection; body's failures are printed, never raised.
template <typename Body>
void on_target(const char* heading, Body body)
{
    console_line(heading);
    base_kit::PgConn conn = open_target();
    if (!conn) {
        console_line("✗ 数据库连接失败");
        return;
    }
    console_line("✓ 数据库连接成功");
    try {
        // The body gets only the raw pointer, while conn keeps ownership; the reset below runs
        // whether the body returned or threw, since the catch swallows its failure.
        body(conn.get());
    } catch (const std::exception& e) {
        console_line(std::string("测试过程中发生错误: ") + e.what());
    }
    // Reset comes before the last line, so the disconnect message is printed only after the
    // connection has been released.
    conn.reset();
    console_line("✓ 数据库连接已断开");
}

// Prints nothing when left_out_notice returns empty text; otherwise it prints the notice after a
// blank line.
void print_left_out(const Json& config_summary)
{
    if (std::string notice = left_out_notice(config_summary); !notice.empty())
        console_line("\n" + notice);
}

}  // namespace

SelfTestTarget self_test_target()
{
    SelfTestTarget t;
    override_from("VELK_SELFTEST_HOST", t.host);
    override_from("VELK_SELFTEST_PORT", t.port);
    override_from("VELK_SELFTEST_USER", t.user);
    override_from("VELK_SELFTEST_DBNAME", t.dbname);
    return t;
}

// Every field is read with at(), without the contains() checks the optimized test uses, so a
// record missing a key fails inside the body and is printed by on_target's handler.
void test_export_config()
{
    on_target("=== 开始测试VELK配置表导出 ===", [](PGconn* conn) {
        Json r = export_velk_config(conn, "config_exports222");
        if (r.at("status") == "success") {
            console_line("\n=== 导出成功 ===");
            console_line("输出文件: " + r.at("output_file").get<std::string>());
            console_line("总表数: " + std::to_string(r.at("total_tables").get<long long>()));
            console_line("成功导出: " + std::to_string(r.at("successful_exports").get<long long>()) + " 个表");
            console_line("总记录数: " + base_kit::group_int(r.at("total_records").get<long long>()));
            console_line("文件大小: " + base_kit::float_repr(r.at("file_size_kb").get<double>()) + " KB");
            console_line("\n各表记录数:");
            // Each item pairs a table name with its row count, which group_int formats with digit
            // grouping.
            for (const auto& [name, rows] : r.at("tables").items())
                console_line("  " + name + ": " + base_kit::group_int(rows.get<long long>()) + " 条");
            print_left_out(r);
        } else {
            console_line("\n=== 导出失败 ===");
            console_line("错误信息: " + r.at("message").get<std::string>());
        }
    });
}

void test_export_complete_velk_optimized()
{
    on_target("=== 开始测试优化的完整VELK导出 ===", [](PGconn* conn) {
        // The window is fixed: both ends are at 08:00 and lie seven days apart.
        DateTime start = DateTime::from_civil({2025, 7, 25, 8, 0, 0, 0});
        DateTime end = DateTime::from_civil({2025, 8, 1, 8, 0, 0, 0});
        Json r = export_velk_optimized(conn, start, end, "optimized_exports");
        if (r.at("status") == "success") {
            const Json& path = r.at("final_zip_path");
            double mb = r.at("total_size_mb").get<double>();
            const Json& cfg = r.at("config_export");
            const Json& ts = r.at("tsdata_export");
            console_line("\n=== 优化导出成功 ===");
            console_line("导出文件: " + path.get<std::string>());
            console_line("文件大小: " + two_decimals(mb) + " MB");
            // count yields 0 for a missing key, and entries yields 0 elements, so a partial
            // sub-record still prints all its lines instead of throwing.
            auto count = [](const Json& rec, const char* key) -> long long {
                return rec.contains(key) ? rec[key].get<long long>() : 0;
            };
            auto entries = [](const Json& rec, const char* key) -> std::size_t {
                return rec.contains(key) ? rec[key].size() : 0;
            };
            // A sub-record that is not an object, or is an empty one, prints no section at all.
            if (cfg.is_object() && !cfg.empty()) {
                console_line("\n配置表导出:");
                console_line("  总表数: " + std::to_string(count(cfg, "total_tables")));
                console_line("  总记录数: " + base_kit::group_int(count(cfg, "total_records")));
                if (cfg.contains("tables"))
                    for (const auto& [name, rows] : cfg["tables"].items())
                        console_line("    " + name + ": " + base_kit::group_int(rows.get<long long>()) + " 条");
            }
            if (ts.is_object() && !ts.empty()) {
                console_line("\n时间序列数据导出:");
                console_line("  总chunks: " + std::to_string(count(ts, "total_chunks")));
                console_line("  导出chunks: " + std::to_string(entries(ts, "exported_chunks")));
                console_line("  总行数: " + base_kit::group_int(count(ts, "total_rows")));
                console_line("  导出文件数: " + std::to_string(entries(ts, "exported_files")));
            }
            // Here the left-out notice is taken from the config_export sub-record, while the first
            // test passes its whole result.
            print_left_out(cfg);
        } else {
            console_line("\n=== 导出失败 ===");
            // Unlike the first test, a missing message prints a fallback text instead of throwing.
            console_line("错误信息: " + (r.contains("message") ? r["message"].get<std::string>() : std::string("未知错误")));
        }
    });
}

}  // namespace pack_writer
