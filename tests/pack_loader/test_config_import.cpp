/*
 * Tests import_config_tables and import_config_only against scratch databases, checking both the
 * returned summary JSON and the console lines that ConsoleCapture collects. Documents are built in
 * memory with the table helper or written to a temporary directory with write_text, then imported.
 * The checks cover which tables are imported or skipped, where a failing import stops, which
 * malformed inputs throw instead of returning an error summary, and how loading a file fails. Each
 * slot opens its own ScratchDatabase except refuses_malformed_documents, which passes a null
 * connection because both of its calls must throw before any connection is used.
 */
#include "config_import.h"
#include "console_capture.h"
#include "test_server.h"

#include "errors.h"

#include <QTemporaryDir>
#include <QtTest>

using Json = nlohmann::ordered_json;
using namespace pack_loader;
using test_support::query;
using test_support::query_value;

namespace {

// Builds one table entry with empty columns, the given rows as data and row_count equal to their
// number, so an empty array gives row_count 0.
Json table(const Json& rows) { return {{"columns", Json::array()}, {"data", rows}, {"row_count", rows.size()}}; }

// Writes the bytes exactly as given, so a byte order mark or a nonstandard literal reaches the
// loader untouched, and returns the full path.
std::string write_text(const QTemporaryDir& dir, const std::string& name, const std::string& text) {
    const QString path = dir.filePath(QString::fromStdString(name));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text.data(), static_cast<qint64>(text.size()));
    return path.toStdString();
}

}  // namespace

class TestConfigImport : public QObject {
    Q_OBJECT

private slots:
    // The document lists tags, units and extra, but only units is imported. Metrics, which is
    // absent, and tags, which is empty, are both reported as skipped, and extra gets no entry in
    // imported_tables; total_records counts the two units rows.
    void imports_in_dependency_order_and_skips_empty_tables() {
        test_support::ScratchDatabase db("cfgorder");
        auto conn = test_support::open_connection(db.name());
        const Json doc = {{"tables",
                           {{"tags", table(Json::array())},
                            {"units", table({{{"unit_id", 1}}, {{"unit_id", 2}}})},
                            {"extra", table({{{"x", 1}}})}}}};
        ConsoleCapture out;
        const Json summary = import_config_tables(conn.get(), doc);
        QCOMPARE(summary["imported_tables"], (Json{{"units", 2}}));
        QCOMPARE(summary["total_records"], Json(2));
        QCOMPARE(summary["success_count"], Json(1));
        QVERIFY(summary.contains("end_time"));
        QVERIFY(out.has_line("⚠ 跳过 metrics 表（无数据或表不存在）"));
        QVERIFY(out.has_line("⚠ 跳过 tags 表（无数据或表不存在）"));
        // The console must open with the start line and close with the completion line that
        // reports one successful table.
        QCOMPARE(out.lines().back(), std::string("配置表导入完成！成功: 1 个表"));
        QCOMPARE(out.lines().front(), std::string("开始导入配置表数据..."));
    }

    // Units succeeds, then the second metrics row, which has no metric_id, fails. Sources is never
    // reached, so its count stays 0, while the first metrics row remains (count 1). A failed run
    // carries failed_tables and no end_time, and its last console line is the failure.
    void stops_at_the_first_failed_table() {
        test_support::ScratchDatabase db("cfgfail");
        auto conn = test_support::open_connection(db.name());
        const Json doc = {{"tables",
                           {{"units", table({{{"unit_id", 1}}})},
                            {"metrics", table({{{"metric_id", 1}}, {{"metric_name", "m"}}})},
                            {"sources", table({{{"source_id", 1}}})}}}};
        ConsoleCapture out;
        const Json summary = import_config_tables(conn.get(), doc);
        QCOMPARE(summary["failed_tables"],
                 Json::array({{{"table_name", "metrics"}, {"error", "metric_id不能为空: m"}}}));
        QCOMPARE(summary["success_count"], Json(1));
        QVERIFY(!summary.contains("end_time"));
        QCOMPARE(out.lines().back(), std::string("✗ metrics - 导入异常: metric_id不能为空: m"));
        QCOMPARE(query_value(conn.get(), "SELECT count(*) FROM metrics"), std::string("1"));
        QCOMPARE(query_value(conn.get(), "SELECT count(*) FROM sources"), std::string("0"));
    }

    // A document that is not an object throws ValueError before anything is printed, and a table
    // without data throws base_kit::Error.
    void refuses_malformed_documents() {
        ConsoleCapture out;
        QVERIFY_EXCEPTION_THROWN(import_config_tables(nullptr, Json::array()), base_kit::ValueError);
        QVERIFY(out.text().empty());
        const Json no_data = {{"tables", {{"units", {{"row_count", 1}}}}}};
        QVERIFY_EXCEPTION_THROWN(import_config_tables(nullptr, no_data), base_kit::Error);
    }

    // The text holds NaN, Infinity and -Infinity literals, which standard JSON lacks; the loader
    // must accept them and store them in the double columns as the server's NaN and -Infinity.
    void config_only_reads_files() {
        test_support::ScratchDatabase db("cfgonly");
        auto conn = test_support::open_connection(db.name());
        QTemporaryDir dir;
        const std::string doc =
            R"({"export_info": {}, "tables": {"tags": {"columns": [], "row_count": 2, "data": [
                {"tag_id": 1, "positive_error": NaN, "negative_error": -Infinity},
                {"tag_id": 2, "positive_error": Infinity}]}}})";
        const std::string good = write_text(dir, "config.json", doc);
        {
            ConsoleCapture out;
            const Json summary = import_config_only(conn.get(), good, true);
            QCOMPARE(summary["status"], Json("success"));
            QCOMPARE(summary["import_type"], Json("config_only"));
            QCOMPARE(summary["source_file"], Json(good));
            // status must be the summary's last key, after the import's own fields.
            QCOMPARE(std::prev(summary.end()).key(), std::string("status"));
            QVERIFY(out.has_line("✓ 成功加载: " + good));
        }
        QCOMPARE(query(conn.get(), "SELECT positive_error::text, negative_error::text FROM tags WHERE tag_id = 1")[0],
                 (std::vector<std::string>{"NaN", "-Infinity"}));

        // A missing file and a file starting with a UTF-8 byte order mark must both fail to load:
        // the result holds only status and error, the last console line repeats that error, and
        // the success line never appears.
        const std::string missing = dir.filePath("absent.json").toStdString();
        const std::string bom = write_text(dir, "bom.json", "\xEF\xBB\xBF" + doc);
        for (const std::string& path : {missing, bom}) {
            ConsoleCapture out;
            const Json failure = import_config_only(conn.get(), path);
            QCOMPARE(failure.size(), std::size_t{2});
            QCOMPARE(failure["status"], Json("error"));
            QCOMPARE(out.lines().back(), "✗ 加载失败: " + failure["error"].get<std::string>());
            QVERIFY(!out.has_line("✓ 成功加载: " + path));
        }

        // Importing the same rows a second time into the same database fails, and the top-level
        // error equals the first failed table's error.
        const std::string failing = write_text(dir, "dup.json", doc);
        ConsoleCapture out;
        const Json failed = import_config_only(conn.get(), failing);
        QCOMPARE(failed["status"], Json("error"));
        QCOMPARE(failed["error"], failed["failed_tables"][0]["error"]);
        // An array document is refused by throwing ValueError, not with an error summary like the
        // load failures above.
        const std::string array = write_text(dir, "array.json", "[1, 2]");
        QVERIFY_EXCEPTION_THROWN(import_config_only(conn.get(), array), base_kit::ValueError);
    }
};

QTEST_GUILESS_MAIN(TestConfigImport)
#include "test_config_import.moc"
