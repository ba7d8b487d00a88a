// Whole exports against a scratch database: the package read back, the JSON
// documents byte for byte, the progress events and the failure roads.
#include "export_fixture.h"
#include "pack_writer.h"
#include "text_forms.h"

#include "base_kit/errors.h"
#include "base_kit/json_text.h"
#include "base_kit/py_text.h"

#include "disk_limits.h"
#include "unreadable_table.h"

#include <QtTest>

#include <cerrno>
#include <cstring>

using namespace pack_writer;
using namespace test_support;
using export_fixture::ConsoleCapture;

namespace {

// Reduces each progress event to its "stage" string, in arrival order, so a test can compare the
// whole sequence of stages in one QCOMPARE.
std::vector<std::string> stages(const std::vector<Json>& events)
{
    std::vector<std::string> out;
    for (const Json& e : events)
        out.push_back(e["stage"].get<std::string>());
    return out;
}

// Member names in the order read_zip returned them, converted to std::string so they compare
// directly against a list of expected names.
std::vector<std::string> member_names(const std::vector<export_fixture::Member>& members)
{
    std::vector<std::string> out;
    for (const auto& m : members)
        out.push_back(m.name.toStdString());
    return out;
}

// Local New York times, as the export dialog hands them over.
const DateTime WINDOW_START = DateTime::from_civil({2025, 7, 25, 8, 0, 0, 0});
// The package tests expect this window to select all three chunks that insert_three_chunks creates
// (total_chunks is 3 in package_reads_back).
const DateTime WINDOW_END = DateTime::from_civil({2025, 8, 8, 8, 0, 0, 0});

// Python's zipfile reads every member (its local header against the central
// directory, and its CRC) and prints the names beside the metadata's list.
constexpr char READ_NAMES[] = R"PY(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    meta = json.loads(z.read('export_metadata.json'))
    print(json.dumps({'names': z.namelist(), 'bad': bad, 'files': meta['tsdata_summary']['exported_files']}))
)PY";

}  // namespace

// Each private slot is one test function run by QtTest; init runs before every slot, and temp_ is
// shared by all of them as the process's TMPDIR.
class TestPackWriterExport : public QObject {
    Q_OBJECT
    QTemporaryDir temp_;

private slots:
    // Runs before every test slot, so each test starts with an empty temp_ and can count the
    // velk_config_* folders a run leaves behind.
    void init()
    {
        // The runs' temporary folders land here, so leftovers show.
        QDir(temp_.path()).removeRecursively();
        // removeRecursively deletes the folder itself as well, so it is made again before any run
        // needs a temporary folder there.
        QDir().mkpath(temp_.path());
        // The velk_config_* checks below look under this path; pointing TMPDIR here keeps a
        // leftover from one test from being seen in another.
        qputenv("TMPDIR", temp_.path().toLocal8Bit());
    }

    // Writes the configuration document into a folder that does not exist yet, then compares the
    // file byte for byte with a fixture whose run-dependent fields are filled in.
    void config_document_matches_fixture()
    {
        ScratchDatabase db("config");
        PgConnPtr conn = open_connection(db.name());
        export_fixture::insert_config_rows(conn.get());
        QTemporaryDir out;
        // Neither "a" nor "a/b" exists inside out, so the export has to create both levels; its
        // first console line reports that creation.
        std::string dir = out.filePath("a/b").toStdString();
        ConsoleCapture console;
        Json s = export_velk_config(conn.get(), dir);
        QCOMPARE(s["status"], Json("success"));
        QCOMPARE(console.lines().at(0), "创建输出目录: " + dir);
        QVERIFY(console.has("  tags: 2 条记录, 11 个字段"));
        QVERIFY(console.has("总记录数: 5"));

        QFile file(QString::fromStdString(s["output_file"].get<std::string>()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        std::string text = file.readAll().toStdString();
        // The fixture's placeholders take the values that differ per run: the export time from the
        // summary, the scratch database's name and the server's port.
        std::string expected = export_fixture::fixture(
            "config_document.json", {{"EXPORT_TIME", s["export_time"].get<std::string>()},
                                     {"DATABASE", db.name()},
                                     {"PORT", std::to_string(server().port)}});
        QCOMPARE(text, expected);
        QCOMPARE(s["source_database"], Json(db.name() + "@127.0.0.1:" + std::to_string(server().port)));
        QCOMPARE(s["successful_exports"], Json(4));
        QCOMPARE(s["total_records"], Json(5));
        // Comparing dump() text also checks key order: tables appear in export order, and metrics
        // stays listed even with 0 rows.
        QCOMPARE(s["tables"].dump(), std::string(R"({"tags":2,"metrics":0,"units":2,"sources":1})"));
        // file_size_kb is rounded to two decimals the Python way, so the expected value applies
        // the same py_round to the file's real size, e.g. 2048 bytes gives 2.0.
        QCOMPARE(s["file_size_kb"].get<double>(), base_kit::py_round(double(text.size()) / 1024.0, 2));
    }

    // A missing table and an order column that is not a plain identifier both return nullopt,
    // print a failure line and write nothing; an empty order column is accepted.
    void table_reader_refuses_and_reports()
    {
        ScratchDatabase db("reader");
        PgConnPtr conn = open_connection(db.name());
        ConsoleCapture console;
        std::string text;
        base_kit::JsonWriter out(text);
        QVERIFY(!export_table_data(conn.get(), "missing_table", std::nullopt, out, 0));
        // The order column is refused before any query runs, so the text after the semicolon never
        // reaches the server.
        QVERIFY(!export_table_data(conn.get(), "tags", std::string("tag_id; DROP TABLE tags"), out, 0));
        auto lines = console.lines();
        QVERIFY(lines[0].rfind("✗ missing_table 表导出失败: relation \"public.missing_table\" does not exist", 0) == 0);
        QVERIFY(console.has("✗ tags 表导出失败: 非法的排序列名: tag_id; DROP TABLE tags"));
        // Neither refusal left partial output in the writer, so a failed table cannot corrupt the
        // JSON around it.
        QCOMPARE(text, std::string());
        // An empty order column is not refused, unlike the one above; tags has no rows here
        // because insert_config_rows was not called.
        std::optional<ExportedTable> tags = export_table_data(conn.get(), "tags", std::string(""), out, 0);
        QVERIFY(tags && tags->row_count == 0 && tags->columns.size() == 11);
        Json written = base_kit::json_loads(text);
        QCOMPARE(written["columns"].get<std::vector<std::string>>(), tags->columns);
        // The writer's text equals json_dumps of its own parse, so streamed output has exactly the
        // dumps form.
        QCOMPARE(text, base_kit::json_dumps(written));
        QCOMPARE(written["data"], Json::array());
        QCOMPARE(written["row_count"], Json(0));
    }

    // Chunk 2 is empty: it is listed, skipped, and leaves a gap in the indexes.
    void package_reads_back()
    {
        ScratchDatabase db("package");
        PgConnPtr conn = open_connection(db.name());
        export_fixture::insert_config_rows(conn.get());
        export_fixture::insert_three_chunks(conn.get());
        QTemporaryDir out;
        std::vector<Json> events;
        ConsoleCapture console;
        Json s = export_velk_optimized(conn.get(), WINDOW_START, WINDOW_END, out.path().toStdString(), std::string("pkg"),
                                       [&](const Json& e) { events.push_back(e); });
        QCOMPARE(s["status"], Json("success"));
        // Only two chunk_exported events for three chunks: the empty chunk is skipped without an
        // event of its own.
        QCOMPARE(stages(events), (std::vector<std::string>{"start", "config_export_start", "config_export_done",
                                                           "chunks_prepared", "chunk_exported", "chunk_exported",
                                                           "metadata_written", "completed"}));
        QCOMPARE(events[0]["start"], Json("2025-07-25T08:00:00"));
        QCOMPARE(events[3]["total_chunks"], Json(3));
        // The skipped chunk keeps its index, so the exported chunks report 1 and 3 and leave a gap
        // at 2.
        QCOMPARE(events[4]["index"], Json(1));
        QCOMPARE(events[5]["index"], Json(3));
        QCOMPARE(events[5]["rows"], Json(2));
        // The completed event carries the whole summary, identical to what the call returns.
        QCOMPARE(events[7]["summary"], s);
        QVERIFY(console.has("  警告: chunk _hyper_1_2_chunk 没有数据"));
        QVERIFY(console.has("  时间范围: 2025-07-24 08:00:00+08:00 ~ 2025-07-31 08:00:00+08:00"));

        const Json& chunk = s["tsdata_export"]["exported_chunks"][0];
        QCOMPARE(chunk["range_start"], Json("2025-07-24T08:00:00+08:00"));
        // range_start keeps the server's +08 offset, while first_timestamp is naive local time;
        // 08:00 at +08 is 00:00 UTC, which is 20:00 of the previous day at New York's summer
        // offset of −04.
        QCOMPARE(chunk["first_timestamp"], Json("2025-07-23T20:00:00"));
        // Six fractional digits show that microseconds survive the trip from the database into the
        // summary.
        QCOMPARE(chunk["last_timestamp"], Json("2025-07-30T19:59:59.999999"));
        QCOMPARE(chunk["unique_tag_count"], Json(2));
        // Six rows in all: four in the first chunk (ts has shape 4) and two in the third
        // (events[5] rows).
        QCOMPARE(s["tsdata_export"]["total_rows"], Json(6));

        QString path = QString::fromStdString(s["final_zip_path"].get<std::string>());
        // The package takes the given name plus ".zip", directly inside the output folder.
        QCOMPARE(path, out.filePath("pkg.zip"));
        QVERIFY(export_fixture::unzip_test(path));
        auto members = export_fixture::read_zip(path);
        std::string config_member = events[2]["file"].get<std::string>();
        // Config document first, then one npz per non-empty chunk, named from the chunk name
        // without its leading underscore plus the range start stamp, and the metadata document
        // last.
        QCOMPARE(member_names(members),
                 (std::vector<std::string>{config_member, "tsdata/hyper_1_1_chunk_20250724_080000.npz",
                                           "tsdata/hyper_1_3_chunk_20250807_080000.npz", "export_metadata.json"}));
        // total_size_mb is the raw byte count divided by 1048576, unrounded, unlike file_size_kb.
        QCOMPARE(s["total_size_mb"].get<double>(), double(QFileInfo(path).size()) / 1048576.0);

        const Json& cfg = s["config_export"];
        // The packaged config document is byte-identical to a standalone export, with the config
        // step's own export time filled in.
        QCOMPARE(members[0].bytes.toStdString(),
                 export_fixture::fixture("config_document.json", {{"EXPORT_TIME", cfg["export_time"].get<std::string>()},
                                                                  {"DATABASE", db.name()},
                                                                  {"PORT", std::to_string(server().port)}}));
        QCOMPARE(members[3].bytes.toStdString(),
                 export_fixture::fixture("export_metadata.json", {{"EXPORT_TIME", s["export_time"].get<std::string>()}}));

        // An npz is itself a zip holding one .npy array per column.
        auto npz = export_fixture::read_zip_bytes(members[1].bytes);
        QCOMPARE(member_names(npz), (std::vector<std::string>{"time_stamp.npy", "tag_id.npy", "value.npy"}));
        auto ts = export_fixture::parse_npy(npz[0].bytes);
        auto tags = export_fixture::parse_npy(npz[1].bytes);
        auto values = export_fixture::parse_npy(npz[2].bytes);
        // numpy type codes: little-endian float64 for times and values, little-endian int32 for
        // tag ids.
        QCOMPARE(ts.descr + tags.descr + values.descr, std::string("<f8<i4<f8"));
        // "4," is the text of a one-element shape tuple: a one-dimensional array of four entries.
        QCOMPARE(ts.shape, std::string("4,"));
        QVERIFY(export_fixture::elements<double>(ts) ==
                (std::vector<double>{1753315200, 1753318800, 1753459200.25, 1753919999.999999}));
        QCOMPARE(export_fixture::elements<std::int32_t>(tags), (std::vector<std::int32_t>{1, 2, 1, 2}));
        auto v = export_fixture::elements<double>(values);
        // Two of the four values are NaN and NaN never equals itself, so they are checked with
        // isnan.
        QVERIFY(v[0] == 1.5 && std::isnan(v[1]) && std::isnan(v[2]) && v[3] == -2.5);
        // compressed_size_bytes in the summary matches the byte count of the npz member as read
        // back from the package.
        QCOMPARE(qint64(members[1].bytes.size()), chunk["compressed_size_bytes"].get<qint64>());

        // The temporary folder is gone.
        QCOMPARE(QDir(temp_.path()).entryList({"velk_config_*"}, QDir::AllEntries).size(), 0);

        // Again into the same name, with a callback that always throws: same run, file replaced.
        ConsoleCapture again;
        // Same name again, with a callback that throws every time: the run must treat observer
        // failures as harmless and overwrite pkg.zip.
        Json s2 = export_velk_optimized(conn.get(), WINDOW_START, WINDOW_END, out.path().toStdString(),
                                        std::string("pkg"), [](const Json&) { throw std::runtime_error("observer"); });
        QCOMPARE(s2["status"], Json("success"));
        QCOMPARE(s2["tsdata_export"]["exported_files"], s["tsdata_export"]["exported_files"]);
        // Equal console line counts mean the throwing callback added no output of its own.
        QCOMPARE(again.lines().size(), console.lines().size());
        // Only one file in out: the second package replaced pkg.zip instead of being stored beside
        // it.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), 1);
    }

    // A window with no chunks still produces a package holding the configuration document and the
    // metadata.
    void window_without_chunks()
    {
        ScratchDatabase db("empty");
        PgConnPtr conn = open_connection(db.name());
        export_fixture::insert_three_chunks(conn.get());
        QTemporaryDir out;
        std::vector<Json> events;
        ConsoleCapture console;
        Json s = export_velk_optimized(conn.get(), DateTime::from_civil({2024, 1, 1, 0, 0, 0, 0}),
                                       DateTime::from_civil({2024, 1, 8, 0, 0, 0, 0}), out.path().toStdString(),
                                       std::nullopt, [&](const Json& e) { events.push_back(e); });
        QCOMPARE(s["status"], Json("success"));
        QVERIFY(console.has("没有找到需要导出的chunks"));
        QCOMPARE(events[3]["stage"], Json("chunks_prepared"));
        QCOMPARE(events[3]["total_chunks"], Json(0));
        QString path = QString::fromStdString(s["final_zip_path"].get<std::string>());
        QVERIFY(QFileInfo(path).fileName().startsWith("velk_complete_export_"));
        auto members = export_fixture::read_zip(path);
        // Just two members: the config document and the metadata, with no tsdata entries.
        QCOMPARE(int(members.size()), 2);
        Json meta = base_kit::json_loads(members[1].bytes.toStdString());
        // The summary keeps all four keys, zeros and an empty list, rather than leaving them out.
        QCOMPARE(meta["tsdata_summary"].dump(),
                 std::string(R"({"total_chunks":0,"exported_chunks":0,"total_rows":0,"exported_files":[]})"));
    }

    // Four failure cases in turn, sharing one database and one output folder; each uses its own
    // package name so leftovers from one case cannot satisfy another.
    void failure_roads()
    {
        ScratchDatabase db("failures");
        PgConnPtr conn = open_connection(db.name());
        export_fixture::insert_three_chunks(conn.get());
        QTemporaryDir out;
        const std::string dir = out.path().toStdString();

        {  // The configuration step fails: package deleted, temporary folder removed.
            // Nothing listens on port 1; PQconnectdb still returns a connection object, in a
            // failed state, which the engine rejects.
            PgConnPtr dead(PQconnectdb("host=127.0.0.1 port=1 connect_timeout=2"));
            std::vector<Json> events;
            ConsoleCapture console;
            Json s = export_velk_optimized(dead.get(), WINDOW_START, WINDOW_END, dir, std::string("cfg"),
                                           [&](const Json& e) { events.push_back(e); });
            QCOMPARE(s["status"], Json("error"));
            QCOMPARE(s["message"], Json("配置表导出失败: 无效的数据库连接对象"));
            // config_export is null because the configuration step produced no summary.
            QVERIFY(s["config_export"].is_null());
            QVERIFY(console.has("✗ 配置表导出失败: 无效的数据库连接对象"));
            // The package was already opened before the configuration step failed, so the run
            // deletes it and reports the deletion.
            QVERIFY(console.has("✓ 不完整的ZIP文件已删除"));
            QCOMPARE(events.back()["stage"], Json("error"));
            QVERIFY(!QFile::exists(out.filePath("cfg.zip")));
            QCOMPARE(QDir(temp_.path()).entryList({"velk_config_*"}, QDir::AllEntries).size(), 0);
        }
        {  // A chunk whose extraction fails fails the run instead of losing its samples.
            // The view divides by zero only for rows of tag 4, so the failure surfaces while one
            // chunk's rows are read, not when the query is planned.
            query(conn.get(), "ALTER TABLE tsdata RENAME TO tsdata_base; "
                              "CREATE VIEW tsdata AS SELECT time_stamp, tag_id, "
                              "CASE WHEN tag_id = 4 THEN (1 / (tag_id - 4))::real ELSE value END AS value, "
                              "value_quality FROM tsdata_base");
            std::vector<Json> events;
            ConsoleCapture console;
            Json s = export_velk_optimized(conn.get(), WINDOW_START, WINDOW_END, dir, std::string("chunk"),
                                           [&](const Json& e) { events.push_back(e); });
            QCOMPARE(s["status"], Json("error"));
            QVERIFY(s["message"].get<std::string>().find("_hyper_1_3_chunk") != std::string::npos);
            QVERIFY(console.has("  ✗ 处理chunk _hyper_1_3_chunk 失败: division by zero"));
            QCOMPARE(events.back()["stage"], Json("error"));
            // The final error event carries exactly the message the summary returns.
            QCOMPARE(events.back()["message"], s["message"]);
            QVERIFY(!QFile::exists(out.filePath("chunk.zip")));
        }
        {  // A package path the run cannot create: what stands there is not deleted.
            // A directory named taken.zip stands where the package file would go, so the package
            // cannot be created.
            QVERIFY(QDir(out.path()).mkdir("taken.zip"));
            ConsoleCapture console;
            Json s = export_velk_optimized(conn.get(), WINDOW_START, WINDOW_END, dir, std::string("taken"));
            QCOMPARE(s["status"], Json("error"));
            QVERIFY(s["message"].get<std::string>().rfind("导出过程中发生错误: ", 0) == 0);
            // The run did not create taken.zip, so it leaves the directory in place and prints no
            // deletion notice.
            QVERIFY(QFileInfo(out.filePath("taken.zip")).isDir());
            QVERIFY(!console.has("✓ 不完整的ZIP文件已删除"));
        }
        {  // An output folder that cannot be made is the caller's error; nothing is printed.
            // A plain file named "file" makes "file/sub" impossible to create as a folder.
            QFile blocker(out.filePath("file"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            ConsoleCapture console;
            // An output folder that cannot be made throws FileError instead of returning an error
            // summary, and the empty capture shows this happens before any printing.
            QVERIFY_EXCEPTION_THROWN(export_velk_optimized(conn.get(), WINDOW_START, WINDOW_END,
                                                           out.filePath("file/sub").toStdString()),
                                     base_kit::FileError);
            QCOMPARE(int(console.lines().size()), 0);
        }
    }

    // A table that cannot be read leaves the run a success, and its last lines
    // (the engine's and the self-tests') name it.
    void tables_left_out_are_named()
    {
        ScratchDatabase db("leftout");
        PgConnPtr conn = open_connection(db.name());
        export_fixture::insert_config_rows(conn.get());
        QTemporaryDir out;
        // The notice lists failed tables in export order, tags before units, not in the order they
        // are made unreadable below.
        const std::string notice = "⚠ 以下配置表导出失败，不在导出文件中: tags, units";
        {
            ConsoleCapture console;
            Json s = export_velk_optimized(conn.get(), WINDOW_START, WINDOW_END, out.path().toStdString(), std::string("whole"));
            QCOMPARE(s["status"], Json("success"));
            // With every table readable, the summary has no failed_tables key at all, and the
            // notice is never printed.
            QVERIFY(!s["config_export"].contains("failed_tables"));
            QVERIFY(!console.has(notice));
        }
        // From here on the export is expected to fail reading units and tags while still finishing
        // with success.
        make_unreadable(conn.get(), "units");
        make_unreadable(conn.get(), "tags");
        ConsoleCapture console;
        Json s = export_velk_optimized(conn.get(), WINDOW_START, WINDOW_END, out.path().toStdString(), std::string("part"));
        QCOMPARE(s["status"], Json("success"));
        // failed_tables names both tables, and tables below keeps only the two that were exported.
        QCOMPARE(s["config_export"]["failed_tables"], Json({"tags", "units"}));
        QCOMPARE(s["config_export"]["tables"], Json({{"metrics", 0}, {"sources", 1}}));
        // The engine prints the notice as its very last line, so it cannot scroll past unnoticed.
        QCOMPARE(console.lines().back(), notice);

        // The self tests write into the current folder and reach the database through the
        // VELK_SELFTEST_* variables, so both are pointed at scratch places and restored
        // afterwards.
        QTemporaryDir work;
        const QString old_dir = QDir::currentPath();
        QDir::setCurrent(work.path());
        qputenv("VELK_SELFTEST_HOST", server().host.c_str());
        qputenv("VELK_SELFTEST_PORT", QByteArray::number(server().port));
        qputenv("VELK_SELFTEST_DBNAME", db.name().c_str());
        // Each self test must end with a blank line, the notice, then the disconnect line, so the
        // notice comes after the engine's own summary.
        for (void (*self_test)() : {&test_export_complete_velk_optimized, &test_export_config}) {
            ConsoleCapture lines;
            self_test();
            const auto all = lines.lines();
            QCOMPARE(std::vector<std::string>(all.end() - 3, all.end()),
                     (std::vector<std::string>{"", notice, "✓ 数据库连接已断开"}));
        }
        qunsetenv("VELK_SELFTEST_HOST");
        qunsetenv("VELK_SELFTEST_PORT");
        qunsetenv("VELK_SELFTEST_DBNAME");
        QDir::setCurrent(old_dir);
    }

    // A chunk name outside ASCII reads back under the same name in another reader.
    void member_names_read_by_python()
    {
        ScratchDatabase db("names");
        PgConnPtr conn = open_connection(db.name());
        export_fixture::insert_three_chunks(conn.get());
        query(conn.get(), "DO $$ DECLARE r regclass; BEGIN "
                          "SELECT relid INTO r FROM _timescaledb_internal.chunk WHERE id = 1; "
                          "EXECUTE format('ALTER TABLE %s RENAME TO %I', r, '块_全空'); END $$");
        QTemporaryDir out;
        ConsoleCapture console;
        Json s = export_velk_optimized(conn.get(), WINDOW_START, WINDOW_END, out.path().toStdString(),
                                       std::string("names"));
        QCOMPARE(s["status"], Json("success"));
        QProcess python;
        // Python's zipfile reads the package independently; READ_NAMES prints one JSON object on
        // standard output.
        python.start("python3", {"-c", READ_NAMES, out.filePath("names.zip")});
        // Wait at most 60 seconds for the Python process to finish.
        QVERIFY(python.waitForFinished(60000));
        QVERIFY2(python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0,
                 python.readAllStandardError().constData());
        Json seen = base_kit::json_loads(python.readAllStandardOutput().toStdString());
        // testzip returns None only when every member's CRC matches, which appears here as JSON
        // null.
        QVERIFY(seen["bad"].is_null());
        QCOMPARE(seen["files"], s["tsdata_export"]["exported_files"]);
        // The non-ASCII name passes create_safe_filename unchanged, followed by the chunk's stamp.
        QCOMPARE(seen["files"][0], Json("块_全空_20250724_080000.npz"));
        Json listed = Json::array();
        for (const Json& f : seen["files"])
            listed.push_back("tsdata/" + f.get<std::string>());
        // zipfile decodes a member name as UTF-8 only when the entry's UTF-8 flag is set,
        // otherwise as cp437, so equal lists show the package marks its names as UTF-8.
        Json stored = Json::array();
        for (const Json& name : seen["names"])
            if (name.get<std::string>().rfind("tsdata/", 0) == 0)
                stored.push_back(name);
        QCOMPARE(stored, listed);
    }

    // A package or document that the disk cannot hold is never reported as
    // written: the run takes the failure road and names the system's reason.
    void full_disk_fails_with_its_reason()
    {
        ScratchDatabase db("disk");
        PgConnPtr conn = open_connection(db.name());
        export_fixture::insert_config_rows(conn.get());
        export_fixture::insert_three_chunks(conn.get());
        // A configuration document of several pages and a package larger than it.
        query(conn.get(), "INSERT INTO tags (tag_id, tag_name) SELECT i, 'tag ' || i FROM generate_series(10, 40) i");
        // Twenty thousand extra rows for tag 5 make the package much larger than the configuration
        // document.
        query(conn.get(), "INSERT INTO tsdata SELECT timestamptz '2025-08-08 00:00:00+08' + i * interval '1 minute', "
                          "5, random(), 256 FROM generate_series(1, 20000) i");
        QTemporaryDir out;
        const std::string dir = out.path().toStdString();
        Json whole;
        {
            ConsoleCapture console;
            // A successful run first, so its package size can set the file size limit below.
            whole = export_velk_optimized(conn.get(), WINDOW_START, WINDOW_END, dir, std::string("whole"));
        }
        QCOMPARE(whole["status"], Json("success"));
        qint64 size = QFileInfo(out.filePath("whole.zip")).size();

        // Checks the failure road shared by both disk cases: error status naming the step and the
        // system's reason, error as the last event, no completion banner, the deletion notice, no
        // cut.zip and no temporary folder left.
        auto failed = [&](const std::string& folder, const char* step, const char* reason) {
            std::vector<Json> events;
            ConsoleCapture console;
            Json s = export_velk_optimized(conn.get(), WINDOW_START, WINDOW_END, folder, std::string("cut"),
                                           [&](const Json& e) { events.push_back(e); });
            QCOMPARE(s["status"], Json("error"));
            std::string message = s.value("message", "");
            QVERIFY2(message.find(step) != std::string::npos && message.find(reason) != std::string::npos,
                     message.c_str());
            QCOMPARE(events.back()["stage"], Json("error"));
            QVERIFY(!console.has("=== 优化导出完成 ==="));
            QVERIFY(console.has("✓ 不完整的ZIP文件已删除"));
            QVERIFY(!QFile::exists(QString::fromStdString(folder) + "/cut.zip"));
            QCOMPARE(QDir(temp_.path()).entryList({"velk_config_*"}, QDir::AllEntries).size(), 0);
        };
        {  // The limit falls inside the central directory: every member fits, the directory does not.
            // The central directory is written last, at the end of a zip; a limit 40 bytes under
            // the full size lets every member through and makes closing fail with EFBIG.
            test_support::FileSizeLimit limit{rlim_t(size - 40)};
            failed(dir, "关闭ZIP文件失败: ", std::strerror(EFBIG));
        }
        // A failed QCOMPARE inside the lambda only returns from the lambda, so the test checks for
        // failure here and stops.
        if (QTest::currentTestFailed())
            return;

        test_support::SmallDisk disk(4096);
        // Without a small mounted filesystem the remaining cases cannot run, and the test is
        // skipped with the reason.
        if (!disk.mounted())
            QSKIP(disk.why().c_str());
        // On the small disk the package members themselves do not fit, so writing a member fails
        // with ENOSPC.
        failed(disk.path().toStdString(), "写入ZIP成员失败 ", std::strerror(ENOSPC));
        if (QTest::currentTestFailed())
            return;
        {  // The configuration document alone does not fit.
            ConsoleCapture console;
            // The configuration export alone must also report the full disk, with the save step
            // and ENOSPC in its message.
            Json s = export_velk_config(conn.get(), disk.path().toStdString());
            QCOMPARE(s["status"], Json("error"));
            std::string message = s["message"].get<std::string>();
            QVERIFY2(message.rfind("保存JSON文件失败: ", 0) == 0, message.c_str());
            QVERIFY2(message.find(std::strerror(ENOSPC)) != std::string::npos, message.c_str());
        }
    }

    // Runs both self tests against the scratch database in a scratch folder, then the complete one
    // again with port 1 to see its output when the connection is refused.
    void self_tests_report_in_lines()
    {
        ScratchDatabase db("selftest");
        PgConnPtr conn = open_connection(db.name());
        export_fixture::insert_config_rows(conn.get());
        export_fixture::insert_three_chunks(conn.get());
        QTemporaryDir work;
        QString old_dir = QDir::currentPath();
        QDir::setCurrent(work.path());
        qputenv("VELK_SELFTEST_HOST", server().host.c_str());
        qputenv("VELK_SELFTEST_PORT", QByteArray::number(server().port));
        qputenv("VELK_SELFTEST_DBNAME", db.name().c_str());
        std::vector<std::string> lines, config_lines;
        {
            ConsoleCapture console;
            test_export_complete_velk_optimized();
            lines = console.lines();
        }
        {
            ConsoleCapture console;
            test_export_config();
            config_lines = console.lines();
        }
        // Port 1 has no listener, so this run's connection attempt fails.
        qputenv("VELK_SELFTEST_PORT", "1");
        std::vector<std::string> refused;
        {
            ConsoleCapture console;
            test_export_complete_velk_optimized();
            refused = console.lines();
        }
        qunsetenv("VELK_SELFTEST_HOST");
        qunsetenv("VELK_SELFTEST_PORT");
        qunsetenv("VELK_SELFTEST_DBNAME");
        QStringList packages = QDir(work.filePath("optimized_exports")).entryList(QDir::Files);
        // Each self test leaves its output in its own subfolder of the scratch working folder.
        QStringList documents = QDir(work.filePath("config_exports222")).entryList(QDir::Files);
        QDir::setCurrent(old_dir);

        QCOMPARE(lines.at(0), std::string("=== 开始测试优化的完整VELK导出 ==="));
        QCOMPARE(lines.at(1), std::string("✓ 数据库连接成功"));
        // The last 15 lines are the self test's summary: here it finds two chunks, exports one
        // with 4 rows into one file, then disconnects.
        auto tail = std::vector<std::string>(lines.end() - 15, lines.end());
        QCOMPARE(tail, (std::vector<std::string>{
                           "", "配置表导出:", "  总表数: 4", "  总记录数: 5", "    tags: 2 条", "    metrics: 0 条",
                           "    units: 2 条", "    sources: 1 条", "", "时间序列数据导出:", "  总chunks: 2",
                           "  导出chunks: 1", "  总行数: 4", "  导出文件数: 1", "✓ 数据库连接已断开"}));
        QCOMPARE(packages.size(), 1);

        QCOMPARE(config_lines.at(0), std::string("=== 开始测试VELK配置表导出 ==="));
        QVERIFY(std::find(config_lines.begin(), config_lines.end(), "成功导出: 4 个表") != config_lines.end());
        QVERIFY(std::find(config_lines.begin(), config_lines.end(), "  sources: 1 条") != config_lines.end());
        QCOMPARE(documents.size(), 1);

        // A refused connection stops the self test after two lines: the banner and the connection
        // failure.
        QCOMPARE(refused, (std::vector<std::string>{"=== 开始测试优化的完整VELK导出 ===", "✗ 数据库连接失败"}));
    }
};

// Provides main() without a GUI application; the .moc include is needed because Q_OBJECT classes
// are declared in this .cpp.
QTEST_GUILESS_MAIN(TestPackWriterExport)
#include "test_pack_writer_export.moc"
