/*
 * Drives print_validation_report with records made by validating a small sound package, and checks
 * the captured console lines. sound_record builds and validates that package afresh for each case,
 * after which a single field is changed. ConsoleCapture collects what the report prints, so lines
 * can be matched whole with has_line or searched in the raw text. The cases fix the report's text
 * forms: Python-style renderings such as None, list reprs, grouped thousands and one-decimal
 * rounding, and escaped control characters, so no value from a package can start a line of its
 * own. A record missing a section must make the report throw after printing what came before it.
 */
#include "console_capture.h"
#include "package_builder.h"
#include "errors.h"
#include "json_text.h"
#include "validation.h"

#include <QtTest>

#include <functional>

using fixtures::Json;
using pack_loader::print_validation_report;

namespace {

// A finished record of a sound package, as the validation makes it.
Json sound_record() {
    // The package holds metadata, one configuration document and one NPZ sample, which is enough
    // for the validation to rate it EXCELLENT, as the first test expects.
    QTemporaryDir dir;
    const QByteArray npz = fixtures::sample_npz({1}, {1}, {1});
    const std::string path = fixtures::save(
        dir, "p.zip",
        fixtures::zip({{"export_metadata.json", fixtures::dumps(fixtures::metadata_document(10))},
                       {"config/c.json", fixtures::dumps(fixtures::config_document(fixtures::four_tables()))},
                       {"tsdata/a.npz", npz.toStdString(), false}}));
    // Captures the validation's own printing so it does not mix with the report under test.
    ConsoleCapture quiet;
    return pack_loader::validate_export_package(path);
}

}  // namespace

// Each test prints a report into its own ConsoleCapture and inspects the captured lines, so the
// output of separate cases never mixes.
class TestReport : public QObject {
    Q_OBJECT

private slots:
    void full_report_of_a_validation() {
        const Json r = sound_record();
        ConsoleCapture out;
        print_validation_report(r);
        const std::vector<std::string> lines = out.lines();
        // The report opens with a blank line and a 60-character rule, and closes with a blank line
        // and the same rule, checked at the end.
        QCOMPARE(lines.front(), std::string());
        QCOMPARE(lines[1], std::string(60, '='));
        QCOMPARE(lines[2], std::string("导出包验证报告"));
        QVERIFY(out.has_line("🟢 总体状态: EXCELLENT"));
        // The validation time is echoed from the record unchanged.
        QVERIFY(out.has_line("  验证时间: " + r["validation_time"].get<std::string>()));
        QVERIFY(out.has_line("⚙️  配置数据:"));
        QVERIFY(out.has_line("    units: 2 条记录"));
        QVERIFY(out.has_line("  数据完整度: 100.0%"));
        QVERIFY(out.has_line("  1. 导出包完整无误，可以正常导入"));
        QCOMPARE(lines.back(), std::string(60, '='));
        QCOMPARE(lines[lines.size() - 2], std::string());
    }

    void python_text_forms_of_the_lines() {
        struct Case {
            const char* label;
            std::function<void(Json&)> change;
            std::string line;  // expected line; "!" prefix: no line begins with the rest
        };
        // Each case changes one field of a fresh sound record and names a line the report must
        // print. With a leading !, it names a line start that must not appear. Rounding to one
        // decimal sends 0.25 to 0.2 and 99.95 to 100.0. Numbering goes past six recommendations,
        // and a newline, carriage return or U+2028 inside a value is printed escaped.
        const std::vector<Case> cases = {
            {"warning", [](Json& r) { r["overall_status"] = "warning"; }, "🟠 总体状态: WARNING"},
            {"unknown", [](Json& r) { r["overall_status"] = "unknown"; }, "⚪ 总体状态: UNKNOWN"},
            {"other status", [](Json& r) { r["overall_status"] = "pending"; }, "⚪ 总体状态: PENDING"},
            {"no hash", [](Json& r) { r["file_hash"] = nullptr; }, "  文件哈希: None"},
            {"real size", [](Json& r) { r["file_size_mb"] = 0.0; }, "  文件大小: 0.0 MB"},
            {"integer size", [](Json& r) { r["file_size_mb"] = 0; }, "  文件大小: 0 MB"},
            {"small size", [](Json& r) { r["file_size_mb"] = 1e-05; }, "  文件大小: 1e-05 MB"},
            {"errors joined", [](Json& r) { r["metadata"]["errors"] = {"a", "b"}; }, "  错误: a; b"},
            {"no errors", [](Json&) {}, "!  错误: "},
            {"grouping", [](Json& r) { r["config_data"]["total_records"] = 1234567; }, "  总记录数: 1,234,567"},
            {"grouping real", [](Json& r) { r["config_data"]["total_records"] = 4321.5; }, "  总记录数: 4,321.5"},
            {"negative grouping", [](Json& r) { r["config_data"]["total_records"] = -1234; }, "  总记录数: -1,234"},
            {"empty tables", [](Json& r) { r["config_data"]["tables"] = Json::object(); }, "!  配置表详情:"},
            {"absent table", [](Json& r) { r["config_data"]["tables"] = {{"x", Json::object()}}; }, "    x: ✗ 不存在"},
            {"table without count",
             [](Json& r) { r["config_data"]["tables"] = {{"x", {{"exists", true}}}}; }, "    x: ✗ 未知错误"},
            {"table error",
             [](Json& r) { r["config_data"]["tables"] = {{"x", {{"exists", true}, {"error", "表数据结构异常"}}}}; },
             "    x: ✗ 表数据结构异常"},
            {"zero count",
             [](Json& r) { r["config_data"]["tables"] = {{"x", {{"exists", true}, {"record_count", 0}}}}; },
             "    x: 0 条记录"},
            {"time range cut",
             [](Json& r) {
                 // The start is cut at the seconds, dropping the fraction, while a shorter end is
                 // printed whole.
                 r["tsdata_files"]["time_range"] = {
                     {"start", "2025-08-03T21:57:25.123456"}, {"end", "short"}, {"duration_hours", 1.5}};
             },
             "  时间范围: 2025-08-03T21:57:25 ~ short"},
            {"duration", [](Json& r) {
                 // A zero duration still prints, with one decimal.
                 r["tsdata_files"]["time_range"] = {{"start", "a"}, {"end", "b"}, {"duration_hours", 0.0}};
             }, "  持续时间: 0.0 小时"},
            {"empty time range", [](Json& r) { r["tsdata_files"]["time_range"] = Json::object(); }, "!  时间范围: "},
            {"completeness tie", [](Json& r) { r["integrity_checks"]["data_completeness"] = 0.25; }, "  数据完整度: 0.2%"},
            {"completeness up", [](Json& r) { r["integrity_checks"]["data_completeness"] = 99.95; }, "  数据完整度: 100.0%"},
            {"checks", [](Json& r) { r["integrity_checks"]["time_continuity"] = true; }, "  时间连续性: ✓"},
            {"seven recommendations",
             [](Json& r) { r["recommendations"] = {"1", "2", "3", "4", "5", "6", "seventh"}; }, "  7. seventh"},
            {"no recommendations", [](Json& r) { r["recommendations"] = Json::array(); }, "!" "\n💡 建议:"},
            // A package's values go into the record as they are: any kind prints, no text breaks a line.
            {"text count",
             [](Json& r) { r["config_data"]["tables"]["units"]["record_count"] = "x"; }, "    units: x 条记录"},
            {"list count",
             [](Json& r) { r["config_data"]["tables"]["units"]["record_count"] = {1, "a"}; },
             "    units: [1, 'a'] 条记录"},
            {"text total", [](Json& r) { r["config_data"]["total_records"] = nullptr; }, "  总记录数: None"},
            {"text completeness",
             [](Json& r) { r["integrity_checks"]["data_completeness"] = "full"; }, "  数据完整度: full%"},
            {"number status", [](Json& r) { r["overall_status"] = 5; }, "⚪ 总体状态: 5"},
            {"completeness beyond a double",
             [](Json& r) { r["integrity_checks"]["data_completeness"] = base_kit::json_integer("1" + std::string(400, '0')); },
             "  数据完整度: 1" + std::string(400, '0') + "%"},
            {"number in time range",
             [](Json& r) { r["tsdata_files"]["time_range"] = {{"start", 5}, {"end", "b\nc"}, {"duration_hours", 1}}; },
             "  时间范围: 5 ~ b\\nc"},
            {"errors of any kind",
             [](Json& r) { r["metadata"]["errors"] = {"a\n✓ b", 7}; }, "  错误: a\\n✓ b; 7"},
            {"errors not a list", [](Json& r) { r["tsdata_files"]["errors"] = "x\ry"; }, "  错误: x\\ry"},
            {"table error forged",
             [](Json& r) { r["config_data"]["tables"] = {{"x", {{"exists", true}, {"error", "e\n🎉 导入成功！"}}}}; },
             "    x: ✗ e\\n🎉 导入成功！"},
            {"recommendation not a list", [](Json& r) { r["recommendations"] = "only\u2028one"; },
             "  1. only\\u2028one"},
        };
        for (const Case& c : cases) {
            // Each case gets a fresh record, so one change never leaks into another.
            Json r = sound_record();
            c.change(r);
            ConsoleCapture out;
            print_validation_report(r);
            // For a ! case, the rest must not appear at a line start. A newline is put before it
            // unless it already begins with one, as the recommendations header does.
            if (c.line.rfind("!", 0) == 0) {
                const std::string prefix = c.line.substr(1);
                QVERIFY2(out.text().find(prefix.front() == '\n' ? prefix : "\n" + prefix) == std::string::npos, c.label);
            } else {
                QVERIFY2(out.has_line(c.line), c.label);
            }
        }
    }

    // Without integrity_checks the report throws partway, after the sample section has printed but
    // before the integrity header and the closing rule.
    void missing_section_stops_the_report() {
        Json r = sound_record();
        r.erase("integrity_checks");
        ConsoleCapture out;
        QVERIFY_EXCEPTION_THROWN(print_validation_report(r), base_kit::Error);
        QVERIFY(out.has_line("  NPZ文件数: 1"));
        QVERIFY(!out.has_line("🔍 完整性检查:"));
        // The rule already appears near the top, so this holds only if the last line printed is
        // not the closing rule.
        QVERIFY(!out.has_line(std::string(60, '=')) || out.lines().back() != std::string(60, '='));
        // A record that is an array rather than an object is refused too.
        QVERIFY_EXCEPTION_THROWN(print_validation_report(Json::array()), base_kit::Error);
    }
};

QTEST_GUILESS_MAIN(TestReport)
#include "test_report.moc"
