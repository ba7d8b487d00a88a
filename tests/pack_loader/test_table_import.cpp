/*
 * Exercises the configuration-table importers for units, tags, sources and metrics against a
 * scratch database on the test server. Each test builds an input table with rows_of and runs the
 * import while ConsoleCapture collects what it prints. It then compares the returned result object
 * and the printed lines, and reads the stored rows back with query or query_value, which return
 * server text such as "t"/"f" for booleans. The cases cover default filling, progress lines,
 * emptying a table before import, rows that stop an import part-way, text and numbers the server
 * refuses, JSON columns and inputs that are not tables. The last tests check
 * table_frame::bind_json on its own.
 */
#include "console_capture.h"
#include "table_frame.h"
#include "table_import.h"
#include "test_server.h"

#include "errors.h"
#include "json_text.h"

#include <QtTest>

using Json = nlohmann::ordered_json;
using namespace pack_loader;
using test_support::query;
using test_support::query_value;

namespace {

// Builds the shape the importers take: an object with an empty "columns" array, "data" holding
// row(1) through row(n) in that order, and "row_count" set to n. Ids start at 1, so data element k
// comes from row(k + 1); n of 0 gives an empty data array.
Json rows_of(int n, const std::function<Json(int)>& row) {
    Json data = Json::array();
    for (int i = 1; i <= n; ++i) data.push_back(row(i));
    return {{"columns", Json::array()}, {"data", data}, {"row_count", n}};
}

}  // namespace

class TestTableImport : public QObject {
    Q_OBJECT

private slots:
    // Imports 45 units over an existing row with the third argument true. The test expects the old
    // row removed, a progress line at 20 and at 40 of 45, an explicit null kept as NULL, an absent
    // symbol and type stored as empty strings, and a given created_at kept while an absent one is
    // filled with the time of import.
    void units_defaults_progress_and_localised_name() {
        test_support::ScratchDatabase db("units");
        auto conn = test_support::open_connection(db.name());
        query(conn.get(), "INSERT INTO units (unit_id, unit_name) VALUES (999, 'old')");
        const Json table = rows_of(45, [](int i) {
            Json row = {{"unit_id", i}, {"unit_name", "u" + std::to_string(i)}};
            if (i == 1) row["unit_name_zh"] = "摄氏度";
            if (i == 2) row["unit_symbol"] = nullptr;
            if (i == 3) row["created_at"] = "2024-01-02 03:04:05+00";
            return row;
        });
        ConsoleCapture out;
        const Json result = import_units_table(conn.get(), table, true);
        QCOMPARE(result.dump(), std::string(R"({"success":true,"count":45,"total":45})"));
        // The output opens with an empty line, and progress is reported only at every 20th row, so
        // 45 rows give lines for 20 and 40 and no progress line for 45 before the success line.
        const std::vector<std::string> expected = {"",
                                                   "--- 导入 units 表 ---",
                                                   "  已清空units表现有数据",
                                                   "    已处理 20/45 个单位",
                                                   "    已处理 40/45 个单位",
                                                   "✓ units - 导入成功，45/45 条记录"};
        QCOMPARE(out.lines(), expected);
        QCOMPARE(query_value(conn.get(), "SELECT count(*) FROM units WHERE unit_id = 999"), std::string("0"));
        QCOMPARE(query_value(conn.get(), "SELECT unit_name_zh FROM units WHERE unit_id = 1"), std::string("摄氏度"));
        // An explicit null stays NULL, while the absent unit_symbol of row 4 (next check) becomes
        // an empty string, so null and absent are handled differently.
        QCOMPARE(query_value(conn.get(), "SELECT unit_symbol IS NULL FROM units WHERE unit_id = 2"), std::string("t"));
        QCOMPARE(query_value(conn.get(), "SELECT unit_symbol = '' AND unit_type = '' FROM units WHERE unit_id = 4"),
                 std::string("t"));
        QCOMPARE(query_value(conn.get(), "SELECT created_at = '2024-01-02 03:04:05+00' FROM units WHERE unit_id = 3"),
                 std::string("t"));
        // The one-hour window only shows that the filled-in created_at is a time near the import,
        // without depending on exact clocks.
        QCOMPARE(query_value(conn.get(), "SELECT created_at > now() - interval '1 hour' FROM units WHERE unit_id = 4"),
                 std::string("t"));
    }

    // The third of five rows has an id that counts as empty: null, 0 or an empty string. The
    // import stops there with success false and count 0, yet rows 1 and 2 stay stored. The error
    // quotes the row's tag_name: empty text when the key is absent and "None" when it is null.
    void empty_id_ends_the_table_and_keeps_earlier_rows() {
        test_support::ScratchDatabase db("emptyid");
        auto conn = test_support::open_connection(db.name());
        struct Case {
            Json third_row;
            std::string error;
        };
        const std::vector<Case> cases = {
            {{{"tag_id", nullptr}, {"tag_name", "T"}}, "tag_id不能为空: T"},
            {{{"tag_id", 0}}, "tag_id不能为空: "},
            {{{"tag_id", ""}, {"tag_name", nullptr}}, "tag_id不能为空: None"},
        };
        for (const Case& c : cases) {
            const Json table = rows_of(5, [&](int i) { return i == 3 ? c.third_row : Json{{"tag_id", i}}; });
            ConsoleCapture out;
            const Json result = import_tags_table(conn.get(), table, true);
            QCOMPARE(result, (Json{{"success", false}, {"error", c.error}, {"count", 0}}));
            const std::vector<std::string> lines = out.lines();
            // The second-to-last line reports the failing row by its 1-based position (3), and the
            // last line reports the table's failure with the same error.
            QCOMPARE(lines[lines.size() - 2], "    标签导入失败 [3]: " + c.error);
            QCOMPARE(lines.back(), "✗ tags - 导入失败: " + c.error);
            QCOMPARE(query_value(conn.get(), "SELECT string_agg(tag_id::text, ',' ORDER BY tag_id) FROM tags"),
                     std::string("1,2"));
        }
        // For sources the empty id is on row 1, which has no name. The error names the row as
        // UNKNOWN1, the same default name the sources test sees stored for row 1. Nothing is
        // stored because the first row already fails.
        const Json sources = rows_of(5, [](int i) { return i == 1 ? Json::object() : Json{{"source_id", i}}; });
        ConsoleCapture out;
        QCOMPARE(import_sources_table(conn.get(), sources)["error"], Json("source_id不能为空: UNKNOWN1"));
        QCOMPARE(query_value(conn.get(), "SELECT count(*) FROM sources"), std::string("0"));
    }

    // A text the server cannot hold fails its row (and so its table) instead
    // of being stored changed: U+0000 (cut short at the NUL) and a lone
    // surrogate escape (U+FFFD in its place), as the configuration's reader
    // gives them.
    void unstorable_text_fails_the_row() {
        test_support::ScratchDatabase db("nultext");
        auto conn = test_support::open_connection(db.name());
        // Each document is parsed with base_kit::json_loads into the bad text, and refusal is the
        // prefix the server's error message must start with.
        const struct {
            const char* document;
            const char* refusal;
        } texts[] = {{R"("nul\u0000byte")", "invalid byte sequence for encoding \"UTF8\": 0x00"},
                     {R"("T\ud800x")", "invalid byte sequence for encoding \"UTF8\": 0xed 0xa0 0x80"},
                     {R"("\udfff")", "invalid byte sequence for encoding \"UTF8\": 0xed 0xbf 0xbf"}};
        // Every importer shares the signature (connection, table, clear flag, RowsSource pointer),
        // so one loop can drive all three; nullptr is passed as the last argument.
        const struct {
            const char* table;
            Json (*import)(PGconn*, const Json&, bool, const pack_loader::RowsSource*);
            const char* id;
            const char* text;
        } cases[] = {{"units", import_units_table, "unit_id", "unit_name"},
                     {"tags", import_tags_table, "tag_id", "tag_name"},
                     {"sources", import_sources_table, "source_id", "source_name"}};
        for (const auto& t : texts) {
            const Json bad = base_kit::json_loads(t.document);
            for (const auto& c : cases) {
                // Only row 2 carries the bad text, so row 1 is stored before the failure and row 3
                // is never reached.
                const Json table = rows_of(3, [&](int i) {
                    return Json{{c.id, i}, {c.text, i == 2 ? bad : Json("t" + std::to_string(i))}};
                });
                ConsoleCapture out;
                const Json result = c.import(conn.get(), table, true, nullptr);
                // The server's refusal, which may name the parameter on a line of its own.
                const std::string error = result.value("error", std::string());
                // rfind at position 0 is a starts-with test; the full error is shown if it fails,
                // since the server may append more lines.
                QVERIFY2(error.rfind(t.refusal, 0) == 0, error.c_str());
                QCOMPARE(result["success"], Json(false));
                QCOMPARE(result["count"], Json(0));
                // "t1" alone remains: row 1 was stored, row 2 refused, row 3 not tried. The clear
                // flag removed the rows of the previous loop pass.
                QCOMPARE(query_value(conn.get(), std::string("SELECT string_agg(") + c.text + ", ',') FROM " + c.table),
                         std::string("t1"));
            }
        }
    }

    // The server would round 2.5 into an integer column: the row fails,
    // naming the column and the value; a whole float goes in as it is.
    void fractions_in_integer_columns_fail_the_row() {
        test_support::ScratchDatabase db("fraction");
        auto conn = test_support::open_connection(db.name());
        const struct {
            const char* table;
            Json (*import)(PGconn*, const Json&, bool, const pack_loader::RowsSource*);
            const char* id;
            const char* column;
        } cases[] = {{"units", import_units_table, "unit_id", "unit_id"},
                     {"metrics", import_metrics_table, "metric_id", "metric_id"},
                     {"metrics", import_metrics_table, "metric_id", "unit_id"},
                     {"sources", import_sources_table, "source_id", "source_id"},
                     {"sources", import_sources_table, "source_id", "interval_msec"},
                     {"tags", import_tags_table, "tag_id", "tag_id"},
                     {"tags", import_tags_table, "tag_id", "metric_id"},
                     {"tags", import_tags_table, "tag_id", "source_id"}};
        // Besides each table's own id, the integer columns that refer to other tables are covered:
        // unit_id in metrics and metric_id and source_id in tags.
        for (const auto& c : cases) {
            const Json table = rows_of(3, [&](int i) {
                Json row = {{c.id, i}};
                // Rows 1 and 3 get whole doubles 1.0 and 3.0, which must be accepted; row 2 gets
                // 2.5, which must fail naming the column and the value.
                row[c.column] = i == 2 ? 2.5 : double(i);
                return row;
            });
            ConsoleCapture out;
            const Json result = c.import(conn.get(), table, true, nullptr);
            QCOMPARE(result, (Json{{"success", false}, {"error", std::string(c.column) + " 不是整数: 2.5"}, {"count", 0}}));
            // "1" alone is expected: row 1's whole double went in as an integer, and the import
            // stopped at row 2.
            QCOMPARE(query_value(conn.get(), std::string("SELECT string_agg(") + c.column + "::text, ',') FROM " + c.table),
                     std::string("1"));
        }
    }

    // Row 1 gives an empty name, a zero interval and a null status. The test expects UNKNOWN1,
    // 1000 and ACTIVE in their place, plus UNKNOWN for source_type and endpoint, OPC-UA for
    // protocol and empty text for auth_config. Row 2 checks that given enumeration values and a
    // JSON auth_config are kept.
    void sources_fill_defaults_and_enumerations() {
        test_support::ScratchDatabase db("sources");
        auto conn = test_support::open_connection(db.name());
        const Json table = rows_of(3, [](int i) {
            Json row = {{"source_id", i}};
            if (i == 1) row.update({{"source_name", ""}, {"interval_msec", 0.0}, {"status", nullptr}});
            if (i == 2) row.update({{"status", "MAINTENANCE"}, {"protocol", "MQTT"}, {"auth_config", {{"用户", "甲"}}}});
            return row;
        });
        ConsoleCapture out;
        QCOMPARE(import_sources_table(conn.get(), table)["count"], Json(3));
        const auto rows = query(conn.get(),
                                "SELECT source_name, source_type, interval_msec, status, protocol, endpoint, "
                                "auth_config::text FROM sources ORDER BY source_id");
        QCOMPARE(rows[0], (std::vector<std::string>{"UNKNOWN1", "UNKNOWN", "1000", "ACTIVE", "OPC-UA", "UNKNOWN", ""}));
        QCOMPARE(rows[2][0], std::string("UNKNOWN3"));
        QCOMPARE(rows[1][3], std::string("MAINTENANCE"));
        // The stored auth_config comes back in the server's JSON text form, with a space after the
        // colon.
        QCOMPARE(rows[1][6], std::string(R"({"用户": "甲"})"));

        // An unknown protocol is refused by the server's protocol_enum type. The SELECT 1 that
        // follows shows the connection still runs statements after the failed import.
        const Json bad = rows_of(1, [](int) { return Json{{"source_id", 50}, {"protocol", "CARRIER-PIGEON"}}; });
        const Json result = import_sources_table(conn.get(), bad);
        QCOMPARE(result["success"], Json(false));
        QVERIFY(result["error"].get<std::string>().find("protocol_enum") != std::string::npos);
        QCOMPARE(query_value(conn.get(), "SELECT 1"), std::string("1"));
    }

    // With only metric_id given, the test expects an empty name, NULL unit_id, REAL, NONE, and
    // NULL retention_policy and metric_name_zh.
    void metrics_defaults_and_enumeration_values() {
        test_support::ScratchDatabase db("metrics");
        auto conn = test_support::open_connection(db.name());
        ConsoleCapture out;
        QCOMPARE(import_metrics_table(conn.get(), rows_of(1, [](int) { return Json{{"metric_id", 7}}; }))["success"],
                 Json(true));
        QCOMPARE(query(conn.get(), "SELECT metric_name, unit_id IS NULL, data_type, aggregation_method, "
                                   "retention_policy IS NULL, metric_name_zh IS NULL FROM metrics")[0],
                 (std::vector<std::string>{"", "t", "REAL", "NONE", "t", "t"}));
        // An explicit null data_type is not replaced by the default REAL; the import fails with
        // the error text shown.
        const Json null_type = rows_of(1, [](int) { return Json{{"metric_id", 8}, {"data_type", nullptr}}; });
        QCOMPARE(import_metrics_table(conn.get(), null_type)["error"],
                 Json("'NoneType' object has no attribute 'value'"));
        // Id 7 again without the clear flag collides with the row stored above, and the server's
        // duplicate-key error is returned.
        const Json duplicate = rows_of(1, [](int) { return Json{{"metric_id", 7}}; });
        QVERIFY(import_metrics_table(conn.get(), duplicate)["error"].get<std::string>().find("duplicate key") !=
                std::string::npos);
    }

    // Six empty-like description values (empty object, empty array, empty string, 0, false, null)
    // are each stored as NULL. A nonempty string is stored as a JSON string, and an object comes
    // back in the server's JSON text form, where the keys are not in input order.
    void json_column_texts() {
        test_support::ScratchDatabase db("jsoncols");
        auto conn = test_support::open_connection(db.name());
        const std::vector<Json> descriptions = {Json::object(), Json::array(), "", 0, false, nullptr, "plain",
                                                Json{{"名称", "温度"}, {"k", {1, 2.5}}}};
        // i runs from 1 to 8, matching tag ids, so descriptions is read at i - 1.
        const Json table = rows_of(static_cast<int>(descriptions.size()), [&](int i) {
            return Json{{"tag_id", i}, {"description", descriptions[static_cast<std::size_t>(i - 1)]}};
        });
        ConsoleCapture out;
        QCOMPARE(import_tags_table(conn.get(), table)["count"], Json(8));
        const auto rows = query(conn.get(), "SELECT coalesce(description::text, '<null>') FROM tags ORDER BY tag_id");
        const std::vector<std::string> expected = {"<null>", "<null>", "<null>", "<null>", "<null>", "<null>",
                                                   R"("plain")", R"({"k": [1, 2.5], "名称": "温度"})"};
        for (std::size_t i = 0; i < expected.size(); ++i) QCOMPARE(rows[i][0], expected[i]);
        // is_deleted, never given, is expected to be false.
        QCOMPARE(query_value(conn.get(), "SELECT is_deleted FROM tags WHERE tag_id = 1"), std::string("f"));
    }

    void bound_json_texts() {
        using table_frame::bind_json;
        QCOMPARE(bind_json(Json{{"名称", "温度"}, {"k", {1, 2.5, nullptr, true}}}).text.value_or("<null>"),
                 std::string(R"({"名称": "温度", "k": [1, 2.5, null, true]})"));
        QCOMPARE(bind_json("a\"b").text.value_or("<null>"), std::string("\"a\\\"b\""));
        QCOMPARE(bind_json(1e-05).text.value_or("<null>"), std::string("1e-05"));
        for (const Json& empty : {Json::object(), Json::array(), Json(""), Json(0), Json(0.0), Json(false), Json()})
            QVERIFY(!bind_json(empty).text);
    }

    // A table that is not an object throws base_kit::ValueError before anything is printed. An
    // object without "data" returns a failure whose error is the key in quotes, count 0. With a
    // null connection, neither case may reach the server.
    void refuses_a_table_that_is_no_object() {
        ConsoleCapture out;
        QVERIFY_EXCEPTION_THROWN(import_units_table(nullptr, Json::array()), base_kit::ValueError);
        QVERIFY(out.text().empty());
        const Json result = import_units_table(nullptr, Json{{"columns", Json::array()}});
        QCOMPARE(result, (Json{{"success", false}, {"error", "'data'"}, {"count", 0}}));
    }
};

QTEST_GUILESS_MAIN(TestTableImport)
#include "test_table_import.moc"
