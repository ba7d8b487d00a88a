// The complete import's control flow on real packages and a real server.
#include "complete_import.h"
#include "console_capture.h"
#include "package_builder.h"
#include "raw_zip.h"
#include "test_server.h"

#include "errors.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <QtTest>

#include <algorithm>

using fixtures::Json;
using fixtures::Member;
using namespace pack_loader;
using test_support::query;
using test_support::query_value;

namespace {

const double t0 = 1754200645.5;  // 2025-08-03 05:57:25.5 UTC

// A configuration document with only a units table of n rows, unit_id 1 to n, and row_count n; the
// import reports n as total_records.
Json units(int n) {
    Json rows = Json::array();
    for (int i = 1; i <= n; ++i) rows.push_back({{"unit_id", i}});
    return fixtures::config_document({{"units", fixtures::table(rows, n)}});
}

// Serializes the document with a two-space indent into a package member under the given name.
Member document(const std::string& name, const Json& doc) { return {name, fixtures::dumps(doc)}; }

// A sample file holding one row per time stamp, all with the same tag and value 1.5, so its row
// count equals ts.size().
Member npz(const std::string& name, std::vector<double> ts, int tag) {
    std::vector<std::int32_t> tags(ts.size(), tag);
    std::vector<double> values(ts.size(), 1.5);
    return {name, fixtures::sample_npz(ts, tags, values).toStdString(), false};
}

// Metadata claiming 3 records; its fixed time range is what the console's 时间范围 line echoes.
Member metadata() { return document("export_metadata.json", fixtures::metadata_document(3)); }

}  // namespace

// All packages live in dir_, which is removed with the test object.
class TestCompleteImport : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Each package gets a random 128-bit hex name, so packages of different cases never overwrite
    // each other in dir_.
    std::string package(const std::vector<Member>& members) {
        return fixtures::save(dir_, QUuid::createUuid().toString(QUuid::Id128).toStdString() + ".zip",
                              fixtures::zip(members));
    }

    // Checks that the summary's temp_dir is deleted and carries the velk_import_ name, so an
    // unrelated or empty path cannot pass as the import's folder.
    static void gone(const Json& summary) {
        QVERIFY(!QFileInfo::exists(QString::fromStdString(summary["temp_dir"].get<std::string>())));
        QVERIFY(summary["temp_dir"].get<std::string>().find("/velk_import_") != std::string::npos);
    }

private slots:
    // Eight members: metadata, a config document, sample files at three depths, and three names
    // that point outside the unpack folder. Only two sample files are counted, giving 3 of their 4
    // rows, and none of the outside names may appear in the system temp folder or at the root.
    void exported_layout_with_hostile_members() {
        test_support::ScratchDatabase db("cimain");
        auto conn = test_support::open_connection(db.name());
        // A random tag keeps the outside names unique, so files left by an earlier run cannot
        // mislead the checks.
        const std::string tag = QUuid::createUuid().toString(QUuid::Id128).toStdString();
        const std::string path = package({metadata(), document("config/velk_config_export.json", units(2)),
                                          npz("tsdata/chunk_20250803_000000.npz", {t0, t0 + 1}, 1),
                                          npz("top_20250804_000000.npz", {t0 + 86400}, 2),
                                          npz("tsdata/deeper/chunk_20250801_000000.npz", {t0}, 3),
                                          {"../escape_" + tag + ".txt", "x"},
                                          {"/abs_" + tag + ".txt", "x"},
                                          {"tsdata/../../up_" + tag + ".txt", "x"}});
        ConsoleCapture out;
        const Json s = import_complete_velk(conn.get(), path, false, false, 1);
        QCOMPARE(s["status"], Json("success"));
        QVERIFY(!s.contains("error"));
        QCOMPARE(s["config_import"]["total_records"], Json(2));
        QCOMPARE(s["tsdata_import"]["total_rows"], Json(3));
        // The count of 8 matches all eight members, the three hostile ones included.
        QVERIFY(out.has_line("✓ 解压完成，包含 8 个文件"));
        QVERIFY(out.has_line("  时间范围: 2025-08-01T00:00:00 ~ 2025-08-02T00:00:00"));
        QVERIFY(out.has_line("✓ 配置表导入完全成功"));
        QVERIFY(out.has_line("找到 2 个npz文件"));
        QVERIFY(out.has_line("时间序列: 3 行数据"));
        // Cleanup is the last thing printed, and it names the same folder the summary reports.
        QCOMPARE(out.lines().back(), "✓ 临时目录已清理: " + s["temp_dir"].get<std::string>());
        QCOMPARE(query_value(conn.get(), "SELECT count(*) FROM tsdata"), std::string("3"));
        gone(s);
        for (const std::string& name : {"escape_" + tag + ".txt", "abs_" + tag + ".txt", "up_" + tag + ".txt"}) {
            QVERIFY(!QFileInfo::exists(QDir::temp().filePath(QString::fromStdString(name))));
            QVERIFY(!QFileInfo::exists(QString::fromStdString("/" + name)));
        }
    }

    // The units count tells which document was read, since each document holds a different number
    // of units. A fresh database per case keeps counts from adding up, and with no sample files
    // tsdata_import is not_found.
    void which_document_is_used() {
        struct Case {
            const char* label;
            std::vector<Member> members;
            Json units;
        };
        const std::vector<Case> cases = {
            {"top-level prefixed wins", {document("velk_config_export_x.json", units(1)), document("config/a.json", units(3))}, 1},
            {"top-level without prefix ignored", {document("other.json", units(1)), document("config/a.json", units(3))}, 3},
            {"capital suffix does not qualify", {document("velk_config_export_x.JSON", units(1)), document("config/a.json", units(2))}, 2},
        };
        for (const Case& c : cases) {
            test_support::ScratchDatabase db("cidoc");
            auto conn = test_support::open_connection(db.name());
            ConsoleCapture out;
            const Json s = import_complete_velk(conn.get(), package(c.members));
            QVERIFY2(s["status"] == "success", c.label);
            QVERIFY2(s["config_import"]["total_records"] == c.units, c.label);
            QVERIFY2(s["tsdata_import"] == (Json{{"status", "not_found"}}), c.label);
            QVERIFY2(out.has_line("⚠ 未找到时间序列数据文件"), c.label);
        }
    }

    // A package with only a sample file still succeeds, with the configuration not_found and the
    // samples skipped. A document whose tables object is empty fails the configuration with no
    // table counted either way, and that run stops before any samples.
    void no_document_and_failed_configuration() {
        test_support::ScratchDatabase db("cinodoc");
        auto conn = test_support::open_connection(db.name());
        // A row of tag 9 is present beforehand, so the final count of zero shows the table was
        // emptied, not merely left untouched.
        query(conn.get(), "INSERT INTO tsdata VALUES (now(), 9, 1, NULL)");
        {
            ConsoleCapture out;
            const Json s = import_complete_velk(conn.get(), package({npz("tsdata/a.npz", {t0}, 1)}));
            QCOMPARE(s["status"], Json("success"));
            QCOMPARE(s["config_import"], (Json{{"status", "not_found"}}));
            QCOMPARE(s["tsdata_import"], (Json{{"status", "skipped"}, {"reason", "config_import_failed"}}));
            QVERIFY(out.has_line("⚠ 未找到元数据文件"));
            QVERIFY(out.has_line("⚠ 未找到配置表数据"));
            QVERIFY(out.has_line("⚠ 由于配置表导入失败，跳过时间序列数据导入"));
        }
        {
            ConsoleCapture out;
            const Json s = import_complete_velk(conn.get(), package({document("config/a.json", fixtures::config_document(Json::object())),
                                                                     npz("tsdata/a.npz", {t0}, 1)}),
                                                false, true);
            QCOMPARE(s["status"], Json("error"));
            QCOMPARE(s["error"], Json("导入过程中发生错误: 配置表导入失败，停止后续导入"));
            QCOMPARE(s["config_import"]["success_count"], Json(0));
            QVERIFY(s["tsdata_import"].is_null());
            QVERIFY(out.has_line("✗ 配置表导入存在失败: 成功0个表, 失败0个表"));
            gone(s);
        }
        QCOMPARE(query_value(conn.get(), "SELECT count(*) FROM tsdata"), std::string("0"));  // cleared, nothing imported
    }

    // Three compressed rows, 8 days apart, sit under a limit of 2 decompressed tuples per
    // transaction, and clearing must still succeed.
    void clearing_drops_compressed_samples() {
        test_support::ScratchDatabase db("ciclear");
        auto conn = test_support::open_connection(db.name());
        // Compressed samples beyond what the extension decompresses in one transaction.
        query(conn.get(), "SET timescaledb.max_tuples_decompressed_per_dml_transaction = 2");
        query(conn.get(), "INSERT INTO tsdata SELECT to_timestamp(" + std::to_string(t0) + ") - i * interval '8 days', "
                          "9, 1, NULL FROM generate_series(1, 3) i");
        query(conn.get(), "SELECT compress_chunk(format('%I.%I', chunk_schema, chunk_name)::regclass) "
                          "FROM timescaledb_information.chunks");
        ConsoleCapture out;
        const Json s = import_complete_velk(conn.get(), package({document("config/a.json", units(1)),
                                                                 npz("tsdata/a_20250803_000000.npz", {t0, t0 + 1}, 1)}),
                                            false, true);
        QCOMPARE(s["status"], Json("success"));
        const std::vector<std::string> lines = out.lines();
        // The line right after the clearing heading must be the success message, not a warning or
        // an error.
        const auto heading = std::find(lines.begin(), lines.end(), "--- 清空时间序列数据 ---");
        QVERIFY(heading != lines.end() && heading + 1 != lines.end());
        QCOMPARE(*(heading + 1), std::string("✓ 时间序列数据已清空"));
        // Expects "1:2": the tag-9 rows are gone, and only the package's two tag-1 rows remain.
        QCOMPARE(query_value(conn.get(), "SELECT string_agg(DISTINCT tag_id::text, ',') || ':' || count(*) FROM tsdata"),
                 std::string("1:2"));
        // Clearing leaves no chunk compressed.
        QCOMPARE(query_value(conn.get(), "SELECT count(*) FROM timescaledb_information.chunks WHERE is_compressed"),
                 std::string("0"));
    }

    // One good sample file and one that is no zip: the run reports an error naming the bad file by
    // its base name, yet the good file's single row stays in tsdata and counts as processed.
    void failed_sample_file_is_an_error() {
        test_support::ScratchDatabase db("cifail");
        auto conn = test_support::open_connection(db.name());
        ConsoleCapture out;
        const Json s = import_complete_velk(conn.get(), package({document("config/a.json", units(1)),
                                                                 npz("tsdata/good_20250803_000000.npz", {t0}, 1),
                                                                 {"tsdata/bad_20250802_000000.npz", "not a zip"}}));
        QCOMPARE(s["status"], Json("error"));
        QCOMPARE(s["error"], Json("导入过程中发生错误: 时间序列文件导入失败: bad_20250802_000000.npz"));
        QCOMPARE(s["tsdata_import"]["processed_files"], Json(1));
        QVERIFY(!out.has_line("=== 完整导入成功 ==="));
        QCOMPARE(query_value(conn.get(), "SELECT count(*) FROM tsdata"), std::string("1"));
        gone(s);
    }

    // What the validation refuses the import refuses too, before the database
    // is touched; a name that is no UTF-8 fails its file and leaves no folder.
    void forged_packages() {
        const std::string doc = "config/velk_config_export_1.json";
        // Built with an explicit length, since a plain literal would end the string at the NUL.
        const std::string nul_name = doc + std::string("\0evil", 5);
        // Only the bytes of a valid sample file, used below under a raw name.
        const std::string sample = npz("", {t0}, 1).data;
        struct Case {
            const char* label;
            QByteArray bytes;
            Json error;
            const char* units;
        };
        // In every case the error shows the offending bytes escaped as \x00 or \xff, and units
        // stays empty, so neither document was imported.
        const std::vector<Case> cases = {
            {"NUL byte cutting the unpack path",
             raw_zip::build({{doc, fixtures::dumps(units(2))}, {nul_name, fixtures::dumps(units(5))}}),
             "导入过程中发生错误: ZIP成员名含有NUL字节: " + doc + "\\x00evil", "0"},
            {"the same name twice", fixtures::zip({document(doc, units(2)), document(doc, units(5))}),
             "导入过程中发生错误: ZIP成员重名: " + doc, "0"},
            {"flagged UTF-8 name that is none",
             raw_zip::build({{doc, fixtures::dumps(units(2))}, {"tsdata/\xFF_20250803_000000.npz", sample, false}}),
             "导入过程中发生错误: ZIP成员名不是有效的UTF-8: tsdata/\\xff_20250803_000000.npz", "0"},
        };
        for (const Case& c : cases) {
            test_support::ScratchDatabase db("ciforged");
            auto conn = test_support::open_connection(db.name());
            ConsoleCapture out;
            const Json s = import_complete_velk(conn.get(), fixtures::save(dir_, "forged.zip", c.bytes));
            QVERIFY2(s["status"] == "error", c.label);
            QVERIFY2(s.value("error", Json()) == c.error, c.label);
            QVERIFY2(query_value(conn.get(), "SELECT count(*) FROM units") == c.units, c.label);
            gone(s);
        }
    }

    // A missing file throws FileError after exactly two console lines instead of returning a
    // summary. A folder and a non-zip file come back as error summaries with no configuration step
    // and the temp folder removed.
    void missing_file_folder_and_broken_archive() {
        test_support::ScratchDatabase db("cimissing");
        auto conn = test_support::open_connection(db.name());
        const std::string missing = dir_.filePath("nothing.zip").toStdString();
        {
            ConsoleCapture out;
            try {
                import_complete_velk(conn.get(), missing);
                QFAIL("no error");
            } catch (const base_kit::FileError& e) {
                QCOMPARE(std::string(e.what()), "导出文件不存在: " + missing);
            }
            QCOMPARE(out.lines().size(), std::size_t(2));
        }
        // dir_ itself is a folder, and broken.zip starts like a zip but is not one.
        for (const std::string& path : {dir_.path().toStdString(), fixtures::save(dir_, "broken.zip", "PK not really")}) {
            ConsoleCapture out;
            const Json s = import_complete_velk(conn.get(), path);
            QCOMPARE(s["status"], Json("error"));
            QVERIFY(s["config_import"].is_null());
            gone(s);
        }
    }
};

QTEST_GUILESS_MAIN(TestCompleteImport)
#include "test_complete_import.moc"
