// The configuration document as it streams from the server into its file:
// every shape of value in json_dumps's text, tables that fail half-way left
// out whole, and memory that does not follow the number of rows.
#include "export_fixture.h"
#include "pack_writer.h"

#include "base_kit/json_text.h"

#include "bounded_child.h"
#include "disk_limits.h"
#include "under_asan.h"

#include <QtTest>

#include <cerrno>
#include <cstring>

using namespace pack_writer;
using namespace test_support;
using export_fixture::ConsoleCapture;

namespace {

// Values of every shape the tables' columns can hand over: null markers
// (and near misses), integer bounds, non-finite and extreme floats, texts with
// controls, quotes and emoji, time stamps beyond the calendar, big and
// long numbers, empty containers and JSON nested past the indented levels
// and past the depth the reader keeps as a tree; sources' description is
// json, which keeps repeated keys and spaces.
constexpr char SHAPES[] = R"SQL(
INSERT INTO tags (tag_id, tag_name, description, metric_id, positive_error, negative_error, source_id,
                  source_tagname, created_at, updated_at) VALUES
 (1, '', '"null"', -2147483648, 'NaN', 'Infinity', 2147483647, 'NULL', 'infinity', '-infinity'),
 (2, '[null]', '"[null]"', NULL, '-Infinity', 5e-324, 0, 'null', '0044-03-15 12:00:00+00 BC',
  '10000-01-01 00:00:00+08'),
 (3, E'ctl \x01\x1f\x7f "q" \\ / é 😀 \t\r\n\b\f', '{"n": 123456789012345678901234567890,
  "m": -99999999999999999999, "f": 1.50, "big": 1e400, "tiny": 1.5e-400, "z": "中文 English \"q\"",
  "s": "null", "u": "\u00e9\ud83d\ude00\u0001\u001f\u007f"}', 0, 1e300, '-0', NULL, ' null',
  '2025-07-25 08:00:00.5+08', '1999-12-31 23:59:59.999999+05:30'),
 (4, 'lists', (repeat('[', 70) || '1.25' || repeat(']', 70))::jsonb, 1, 0.1, 1e16, 1, 'NULL ', now(), now()),
 (5, 'objects', (repeat('{"k": ', 80) || '[]' || repeat('}', 80))::jsonb, 1, 1e-5, 123456789.125, 1, '""',
  now(), now()),
 (6, 'past the tree', (repeat('{"a": [', 600) || '"x"' || repeat(']}', 600))::jsonb, 1, 2.5, -1e-7, 1, 'x',
  now(), now()),
 (7, NULL, '{}', NULL, NULL, NULL, NULL, NULL, now(), now()),
 (8, 'empty list', '[]', 1, 1, 1, 1, 'null', now(), now()),
 (9, 'scalars', '42', 1, 1, 1, 1, '[NULL]', now(), now()),
 (10, 'json null', 'null', 1, 1, 1, 1, 'Null', now(), now()),
 (11, 'strings', '"NULL "', 1, 1, 1, 1, '', now(), now()),
 (12, 'empty string', '""', 1, 1, 1, 1, '', now(), now()),
 (13, 'true', 'true', 1, 1, 1, 1, '', now(), now());
UPDATE tags SET created_at = '2025-07-25 08:00:00+08', updated_at = '2025-07-25 08:00:00.000001+08' WHERE tag_id >= 4;
INSERT INTO units VALUES (1, 'NULL', '摄氏度', '°C', 'null', '{"zh": "温度", "list": [1, 2.5, "[null]", 1e16]}',
  '2025-07-25 08:00:00+08', '2025-07-25 08:00:00.12+08');
INSERT INTO metrics VALUES (1, 'flow', '流量', 1, 'REAL', 'AVG', '{"days": 100000000000000000000}',
  '[36893488147419103233, -9223372036854775809, 18446744073709551615]', '2025-07-25 08:00:00+08',
  '2025-07-25 08:00:00+08');
ALTER TABLE sources ALTER COLUMN description TYPE json USING description::json;
INSERT INTO sources VALUES
 (1, 'mqtt', 'broker', NULL, 'ERROR', 'MODBUS-TCP', 'tcp://h:502', '{"k": 18446744073709551616}', NULL,
  '2025-07-25 08:00:00+08', '2025-07-25 08:00:00+08', '{"a": 1, "b": [2], "a": {"c": 3}}'),
 (2, 'http', 'rest', 0, 'MAINTENANCE', 'HTTP', '', '{}', '[]', '2025-07-25 08:00:00+08',
  '2025-07-25 08:00:00+08', '  "null" '),
 (3, 'opc', 'server', -1, 'INACTIVE', 'OPC-UA', 'opc.tcp://h', 'null', '"x"', '2025-07-25 08:00:00+08',
  '2025-07-25 08:00:00+08', ' [1, 2.50 , {"x" : "y"}] ');
)SQL";

std::string read_text(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    f.open(QIODevice::ReadOnly);
    return f.readAll().toStdString();
}

std::string indented(const Json& value)
{
    base_kit::JsonStyle style;
    style.indent = 2;
    return base_kit::json_dumps(value, style);
}

// The export's summary and its document.
struct Exported {
    Json summary;
    std::string text;
};

Exported export_config(PGconn* conn, const QString& dir)
{
    ConsoleCapture quiet;
    Json s = export_velk_config(conn, dir.toStdString());
    if (s["status"] != "success")
        throw std::runtime_error("export failed: " + s.dump());
    return {s, read_text(s["output_file"].get<std::string>())};
}

// The document's text with another export time in it.
std::string at_time(std::string text, const Json& from, const Json& to)
{
    const std::string was = "\"" + from.get<std::string>() + "\"";
    std::size_t at = text.find(was);
    if (at != std::string::npos)
        text.replace(at, was.size(), "\"" + to.get<std::string>() + "\"");
    return text;
}

}  // namespace

class TestConfigStream : public QObject {
    Q_OBJECT

private slots:
    void every_shape_in_the_writers_text()
    {
        ScratchDatabase db("shapes");
        PgConnPtr conn = open_connection(db.name());
        query(conn.get(), SHAPES);
        QTemporaryDir out;
        Exported small = export_config(conn.get(), out.filePath("small"));
        QCOMPARE(small.text, export_fixture::fixture("config_shapes.json",
                                                     {{"EXPORT_TIME", small.summary["export_time"].get<std::string>()},
                                                      {"DATABASE", db.name()},
                                                      {"PORT", std::to_string(server().port)}}));
        QCOMPARE(indented(base_kit::json_loads(small.text)), small.text);

        // Many rows: the document goes out in many pieces and is still the tree writer's text.
        export_fixture::insert_plant_config(conn.get(), 100, 5099);
        Exported large = export_config(conn.get(), out.filePath("large"));
        QVERIFY(large.text.size() > 3000000);
        const Json doc = base_kit::json_loads(large.text);
        QCOMPARE(indented(doc), large.text);
        QCOMPARE(large.summary["tables"].dump(), std::string(R"({"tags":5013,"metrics":1,"units":1,"sources":3})"));
        const Json before = base_kit::json_loads(small.text);
        for (const char* table : {"tags", "metrics", "units", "sources"}) {
            const Json& rows = doc["tables"][table]["data"];
            QCOMPARE(doc["tables"][table]["row_count"], Json(rows.size()));
            QCOMPARE(doc["tables"][table]["columns"], before["tables"][table]["columns"]);
            for (std::size_t i = 0; i < before["tables"][table]["data"].size(); ++i)
                QCOMPARE(base_kit::json_dumps(rows[i]), base_kit::json_dumps(before["tables"][table]["data"][i]));
        }
        QCOMPARE(base_kit::json_dumps(doc["tables"]["tags"]["data"][13 + 1234 - 100]),
                 std::string(R"({"tag_id": 1234, "tag_name": "U10.AI-001234.PV", )"
                             R"("description": {"en": "Unit 10 feed flow loop 1234", "zh": "10号装置 进料流量控制回路 1234", )"
                             R"("area": "A2", "range": [0, 134]}, "is_deleted": false, "metric_id": 35, )"
                             R"("positive_error": 1.5, "negative_error": -2.25, "source_id": 3, )"
                             R"("source_tagname": "ns=2;s=Plant.U10.Loop1234.PV", )"
                             R"("created_at": "2024-03-01 08:30:51+08:00", )"
                             R"("updated_at": "2025-06-01 08:00:01.234000+08:00"})"));
    }

    // A table whose reading fails after thousands of its rows were written,
    // some of them already on disk, leaves the document exactly as it is
    // without that table: the server failing the statement, or a value that
    // does not convert (the statement then cancelled, the connection going on).
    void table_failing_half_way_is_left_out()
    {
        struct Case {
            const char* table;
            const char* key;
            const char* broken;  // the view's extra column, failing from the 2,500th row on
            const char* cause;
        };
        const Case cases[] = {
            {"tags", "tag_id", "other_style_from(tag_id, 2500)", "Invalid isoformat string: "},
            {"sources", "source_id", "CASE WHEN source_id >= 2500 THEN 1 / (source_id - source_id) END",
             "division by zero"},
        };
        QTemporaryDir out;
        for (const Case& c : cases) {
            const std::string table = c.table;
            ScratchDatabase db("half_" + table);
            {
                PgConnPtr setup = open_connection(db.name());
                export_fixture::insert_plant_config(setup.get(), 1, 3000);
                query(setup.get(), "INSERT INTO sources SELECT i, 'opc-' || i, 'server', 1000, 'ACTIVE', 'OPC-UA', "
                                   "'opc.tcp://10.1.0.' || i, '{}', NULL, now(), now(), '{\"zh\": \"数据源\"}' "
                                   "FROM generate_series(9, 3000) i");
                // Time stamps in another style from the given row on, until the statement ends; said to be
                // immutable, so that the planner leaves it in the index scan, called as the rows go out.
                query(setup.get(), "CREATE FUNCTION other_style_from(id int, first int) RETURNS text IMMUTABLE "
                                   "LANGUAGE sql AS $$ SELECT CASE WHEN id >= first THEN "
                                   "set_config('DateStyle', 'SQL', true) END $$");
                query(setup.get(), "ALTER TABLE " + table + " RENAME TO " + table + "_kept; CREATE VIEW " + table +
                                       " AS SELECT *, " + c.broken + " AS broken FROM " + table + "_kept");
                // An index scan hands the rows on as it reads them, so that the failure comes after them.
                query(setup.get(), "ALTER DATABASE " + db.name() + " SET enable_sort = off");
            }
            PgConnPtr conn = open_connection(db.name());
            long long rows = 0;
            {
                std::string text;
                base_kit::JsonWriter writer(text);
                ConsoleCapture console;
                QVERIFY(!export_table_data(conn.get(), table, std::string(c.key), writer, 2, [&] { ++rows; }));
                QCOMPARE(console.lines().size(), std::size_t(1));
                QVERIFY2(console.lines()[0].rfind("✗ " + table + " 表导出失败: " + c.cause, 0) == 0,
                         console.lines()[0].c_str());
            }
            QCOMPARE(rows, 2499LL);

            ConsoleCapture console;
            Json s = export_velk_config(conn.get(), out.filePath(c.table).toStdString());
            QCOMPARE(s["status"], Json("success"));
            QCOMPARE(s["failed_tables"], Json::array({table}));
            QVERIFY(console.has("✗ " + table + " 表导出失败"));
            const std::string text = read_text(s["output_file"].get<std::string>());
            const Json doc = base_kit::json_loads(text);
            QCOMPARE(indented(doc), text);
            QVERIFY(!doc["tables"].contains(table));
            QCOMPARE(doc["tables"].size(), std::size_t(3));

            query(conn.get(), "DROP VIEW " + table);
            Exported without = export_config(conn.get(), out.filePath(QString(c.table) + "_without"));
            QCOMPARE(without.summary["failed_tables"], Json::array({table}));
            QCOMPARE(at_time(text, s["export_time"], without.summary["export_time"]), without.text);
        }
    }

    // A disk that fills up in the middle of a table fails the run, not the table,
    // leaves no half document behind, and the connection ready for the next statement.
    void full_disk_in_the_middle_of_a_table()
    {
        ScratchDatabase db("full");
        PgConnPtr conn = open_connection(db.name());
        export_fixture::insert_plant_config(conn.get(), 1, 3000);
        QTemporaryDir out;
        Json s;
        ConsoleCapture console;
        {
            FileSizeLimit limit{rlim_t{1} << 20};
            s = export_velk_config(conn.get(), out.path().toStdString());
        }
        QCOMPARE(s["status"], Json("error"));
        const std::string message = s["message"].get<std::string>();
        QVERIFY2(message.rfind("保存JSON文件失败: 无法写入文件 ", 0) == 0, message.c_str());
        QVERIFY2(message.find(std::strerror(EFBIG)) != std::string::npos, message.c_str());
        QVERIFY(console.has("正在导出 tags 表..."));
        QVERIFY(!console.has("✗ tags 表导出失败"));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
        QCOMPARE(query_value(conn.get(), "SELECT count(*) FROM tags"), std::string("3000"));
    }

    // The export holds a row and a buffer at a time, whatever the tables hold:
    // ten times the rows (a document larger than the bound) cost no more memory.
    void memory_does_not_follow_rows()
    {
        constexpr long long ROWS = 4000;
        constexpr std::uint64_t BOUND = std::uint64_t{16} << 20;
        ScratchDatabase db("flat");
        PgConnPtr setup = open_connection(db.name());
        export_fixture::insert_plant_config(setup.get(), 1, ROWS);
        QTemporaryDir out;
        auto measured = [&](const char* folder) {
            return bounded_child::run(
                [&] {
                    PgConnPtr conn = open_connection(db.name());
                    ConsoleCapture quiet;
                    Json s = export_velk_config(conn.get(), out.filePath(folder).toStdString());
                    return s.dump();
                },
                std::uint64_t{2} << 30);
        };
        const bounded_child::Outcome small = measured("small");
        export_fixture::insert_plant_config(setup.get(), ROWS + 1, 10 * ROWS);
        const bounded_child::Outcome large = measured("large");
        QVERIFY2(small.exited && large.exited, (small.text + "\n" + large.text).c_str());
        const Json small_summary = base_kit::json_loads(small.text);
        const Json large_summary = base_kit::json_loads(large.text);
        QCOMPARE(small_summary["tables"]["tags"], Json(ROWS));
        QCOMPARE(large_summary["tables"]["tags"], Json(10 * ROWS));
        QVERIFY(large_summary["file_size_kb"].get<double>() * 1024 > double(BOUND));
#ifndef VELK_UNDER_ASAN  // freed blocks stay in its quarantine, however few are held at once
        const std::string growths = std::to_string(small.growth) + " then " + std::to_string(large.growth);
        QVERIFY2(large.growth < small.growth + BOUND, growths.c_str());
#endif
    }
};

QTEST_GUILESS_MAIN(TestConfigStream)
#include "test_config_stream.moc"
