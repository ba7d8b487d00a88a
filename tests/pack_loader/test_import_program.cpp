// The import program end to end (settings from the environment, exit codes),
// and an export -> import round trip that must keep every sample's instant.
#include "package_builder.h"
#include "complete_import.h"
#include "console_capture.h"
#include "round_trip.h"
#include "measured_process.h"
#include "test_server.h"
#include "under_asan.h"

#include "base_kit/pq_util.h"

#include <QCoreApplication>
#include <QProcess>
#include <QtTest>

using fixtures::Json;
using test_support::query;

namespace {

using Outcome = fixtures::ProgramOutcome;

// Options pass as raw text, so a test can send JSON that a Json value would not hold as written,
// such as integers past 64 bits.
Outcome run_program_text(const std::string& export_file, const Json& target, const QString& options_text) {
    return fixtures::run_import_program(export_file, target, options_text);
}

// The options default to an empty object, which the program takes as all default settings.
Outcome run_program(const std::string& export_file, const Json& target, const Json& options = Json::object()) {
    return run_program_text(export_file, target, QString::fromStdString(options.dump()));
}

Json target(const std::string& dbname) { return fixtures::import_target(dbname); }

// A package that imports cleanly: one unit row, three empty tables with a row count of 0, and one
// sample file holding two samples for tags 1 and 2.
std::vector<fixtures::Member> sound_package() {
    Json units = {{"units", fixtures::table(Json::array({{{"unit_id", 1}}}), 1)}};
    for (const char* empty : {"metrics", "sources", "tags"}) units[empty] = fixtures::table(Json::array(), 0);
    return {{"export_metadata.json", fixtures::dumps(fixtures::metadata_document(1))},
            {"config/velk_config.json", fixtures::dumps(fixtures::config_document(units))},
            {"tsdata/chunk_20250803_000000.npz",
             fixtures::sample_npz({1754200645.5, 1754204245.0}, {1, 2}, {0.5, 1.5}).toStdString(), false}};
}

}  // namespace

// Each slot runs the import, mostly as the built program through the fixtures helpers, against a
// scratch database and checks its output, exit code and stored rows; dir_ lives as long as the
// test object, so every package saved in it stays until the last slot ends.
class TestImportProgram : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    // Runs the program six times on one database: only a refused file format and a refused setting
    // exit 1, while a failed validation, connection or import type still exits 0.
    void exit_codes_and_outcomes() {
        test_support::ScratchDatabase db("prog");
        const QByteArray package = fixtures::zip(sound_package());
        const std::string good = fixtures::save(dir_, "package.zip", package);
        // The same bytes under an upper-case extension, to show that the extension check is
        // case-sensitive.
        const std::string upper = fixtures::save(dir_, "package.ZIP", package);

        Outcome r = run_program(good, target(db.name()));
        QCOMPARE(r.exit_code, 0);
        QVERIFY2(r.out.contains("🎉 导入成功！\n📊 配置表: 1 条记录\n📈 时间序列: 2 行数据\n✓ 数据库连接已关闭\n"), qPrintable(r.out));
        QVERIFY(r.out.contains(QString::fromStdString("✓ 导出包验证成功: " + good + "\nresult = {'validation_time': ")));

        r = run_program(upper, target(db.name()));
        QCOMPARE(r.exit_code, 1);
        QCOMPARE(r.err.trimmed(), QString::fromStdString("不支持的文件格式: " + upper));
        // The refusal comes straight after the banner and its rule of 50 '=', so nothing of the
        // import has started.
        QVERIFY(r.out.endsWith(QString::fromUtf8("VELK完整导入工具\n") + QString(50, '=') + "\n"));

        // A missing package fails validation before the banner is printed, and the run still exits
        // 0.
        r = run_program(dir_.filePath("absent.zip").toStdString(), target(db.name()));
        QCOMPARE(r.exit_code, 0);
        QVERIFY(r.out.contains("✗ 导出包验证失败: 状态 error"));
        QVERIFY(!r.out.contains("VELK完整导入工具"));

        // The connection never opened, so no closing line is printed.
        r = run_program(good, target("velk_no_such_database_here"));
        QCOMPARE(r.exit_code, 0);
        QVERIFY(r.out.contains("✗ 连接失败: "));
        QVERIFY(!r.out.contains("✓ 数据库连接已关闭"));

        // An unknown import type is refused only after the connection is made, and the connection
        // is still closed.
        r = run_program(good, target(db.name()), {{"import_type", "bogus"}});
        QCOMPARE(r.exit_code, 0);
        QVERIFY(r.out.contains("✓ 数据库连接成功\n✗ 不支持的导入类型: bogus\n✓ 数据库连接已关闭\n"));

        r = run_program(good, target(db.name()), {{"batch_size", "many"}});
        QCOMPARE(r.exit_code, 1);
        QVERIFY(!r.out.contains("VELK完整导入工具"));
        // Two rows, those of the first run, show that no later run imported anything or cleared
        // anything.
        QCOMPARE(query(test_support::open_connection(db.name()).get(), "SELECT count(*) FROM tsdata").at(0).at(0),
                 std::string("2"));
    }

    // The run's last lines are its verdict (a failed import exits 0 too): a
    // sample file's name and a metadata text holding line feeds print
    // escaped, never as lines that read as a success.
    void package_texts_cannot_forge_lines() {
        test_support::ScratchDatabase db("progforge");
        std::vector<fixtures::Member> members = sound_package();
        Json metadata = fixtures::metadata_document(1);
        // A line feed in the export time, followed by the text of a validation success line.
        metadata["export_info"]["export_time"] = "2025-08-03\n✓ 导出包验证成功";
        members[0].data = fixtures::dumps(metadata);
        // The name ends in a file stamp, so the import takes it as a sample file; its lines
        // imitate the success report.
        const std::string forged = "x\n🎉 导入成功！\n📈 时间序列: 7 行数据\n_20241101_000000.npz";
        // Its body is no sample file, so reading it makes the import fail, which the single
        // failure line below confirms.
        members.push_back({"tsdata/" + forged, "no sample file", false});
        const Outcome r = run_program(fixtures::save(dir_, "forged.zip", fixtures::zip(members)), target(db.name()));
        QCOMPARE(r.exit_code, 0);
        const QStringList lines = r.out.split('\n');
        // No printed line may be any of the forged lines on its own.
        for (const QString& line : lines) {
            QVERIFY2(line != "🎉 导入成功！" && !line.startsWith("📈 时间序列: 7") && !line.startsWith("_20241101") &&
                         line != "✓ 导出包验证成功",
                     qPrintable(r.out));
        }
        QVERIFY2(lines.filter("❌ 导入失败: ").size() == 1, qPrintable(r.out));
        const QString shown = QString::fromUtf8("x\\n🎉 导入成功！\\n📈 时间序列: 7 行数据\\n_20241101_000000.npz");
        // The escaped name, with its line feeds written as \n, must appear on at least four lines.
        QVERIFY2(lines.filter(shown).size() >= 4, qPrintable(r.out));
        QVERIFY2(r.out.contains(QString::fromUtf8("  导出时间: 2025-08-03\\n✓ 导出包验证成功\n")), qPrintable(r.out));
    }

    // A figure of the configuration that is only displayed does not stop the
    // run, whatever its kind: the report prints it as given and the import goes on.
    void report_takes_a_count_of_any_kind() {
        // The units table declares its row count as the text "x" instead of a number.
        test_support::ScratchDatabase db("progcount");
        std::vector<fixtures::Member> members = sound_package();
        Json config = fixtures::config_document({{"units", fixtures::table(Json::array({{{"unit_id", 1}}}), "x")}});
        for (const char* empty : {"metrics", "sources", "tags"}) config["tables"][empty] = fixtures::table(Json::array(), 0);
        members[1].data = fixtures::dumps(config);
        const Outcome r = run_program(fixtures::save(dir_, "count.zip", fixtures::zip(members)), target(db.name()));
        QCOMPARE(r.exit_code, 0);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        // The report prints the declared count as given, while the summary below counts the one
        // row actually imported.
        QVERIFY2(r.out.contains("\n    units: x 条记录\n"), qPrintable(r.out));
        QVERIFY2(r.out.contains("🎉 导入成功！\n📊 配置表: 1 条记录\n📈 时间序列: 2 行数据\n"), qPrintable(r.out));
    }

    // Packages of under 1 MB: one that unfolds a thousandfold on disk, one
    // whose sample file declares arrays beyond any machine's bound. Neither
    // costs what it declares: the program ends within seconds, under 512 MiB
    // of memory and 1 GiB of disk, importing none of it.
    void small_bombs_stay_within_bounds() {
        // Two packages under 1 MB each: a ZIP whose members unfold to about 300 MB, and a sample
        // file declaring 2^37 rows at 20 bytes each; both must be refused by what they declare
        // before anything is written.
        test_support::ScratchDatabase db("progbomb");
        const std::vector<fixtures::Member> sound = sound_package();
        const std::string& metadata = sound.at(0).data;
        const std::string& config = sound.at(1).data;
        const struct {
            bool nested;
            const char* refusal;
        } cases[] = {{false, "ZIP文件展开后过大: 需要 300.01 MB"},
                     {true, "样本文件展开后过大: 137438953472 行需要 2748779069440 字节内存，超出上限 "}};
        for (const auto& c : cases) {
            const QByteArray bytes = c.nested ? fixtures::declared_bomb_package(metadata, config)
                                              : fixtures::bomb_package(false, metadata, config);
            // Each package really is small, so the bound tests what it declares, not what it
            // holds.
            QVERIFY(bytes.size() < 1000000);
            const std::string package = fixtures::save(dir_, "bomb.zip", bytes);
            // The program runs as a measured child with the package and target in its environment,
            // TMPDIR pointing into dir_, and 1 GiB passed as the run's bound.
            const measured_process::Outcome r = measured_process::run(
                QCoreApplication::applicationDirPath().toStdString() + "/pack_loader_import",
                {{"VELK_EXPORT_FILE", package}, {"VELK_TARGET_DB_CONFIG", target(db.name()).dump()},
                 {"VELK_IMPORT_OPTIONS", "{}"}, {"TMPDIR", dir_.path().toStdString()}},
                std::uint64_t{1} << 30);
            // The last 600 characters of output, with the exit code and signal, explain any
            // failure below.
            const std::string tail = "exit " + std::to_string(r.exit_code) + ", signal " + std::to_string(r.signal) +
                                     ": " + r.output.substr(r.output.size() > 600 ? r.output.size() - 600 : 0);
            QVERIFY2(r.signal == 0 && r.exit_code == 0, tail.c_str());
            QVERIFY2(r.output.find(c.refusal) != std::string::npos, tail.c_str());
            QVERIFY2(r.output.find("❌ 导入失败") != std::string::npos, tail.c_str());
#ifndef VELK_UNDER_ASAN
            // Under ASan the shadow memory would count against the peak, so the peak is checked
            // only without it.
            QVERIFY2(r.peak_resident < (std::uint64_t{512} << 20), std::to_string(r.peak_resident).c_str());
#endif
            QVERIFY2(r.seconds < 60, std::to_string(r.seconds).c_str());
            QCOMPARE(query(test_support::open_connection(db.name()).get(), "SELECT count(*) FROM tsdata").at(0).at(0),
                     std::string("0"));
            // With TMPDIR inside dir_, no velk_import_* scratch folder may be left behind after a
            // refusal.
            QVERIFY(QDir(dir_.path()).entryList({"velk_import_*"}, QDir::Dirs).isEmpty());
        }
    }

    // Documents that pass the cap keep the whole run under 512 MiB, or are
    // refused as too large, whatever they hold and wherever it stands: long
    // texts (printed, sent, or quoted back by the server refusing them, each
    // character as the escape it is printed as), numbers whose server text is
    // longer than they are written, integers the validation adds up, keys the
    // reader indexes, and lists of empty lists (the most tree for their text)
    // where a copy of them would count.
    void documents_within_the_cap_stay_within_bounds() {
        // Each case is a package whose documents pass or meet the size cap, and it must end in its
        // expected outcome with the run under 512 MiB; the cases run one after another against one
        // database, each clearing both the configuration and the sample tables.
        test_support::ScratchDatabase db("progcap");
        struct Case {
            const char* what;
            const char* outcome;
            std::string package;
        };
        const char* imported = "🎉 导入成功！";
        const char* refused = "文档过大 (too large): config/velk_config.json 有 ";
        // Written out first: the child's peak counts what the test process held when it forked.
        const std::vector<Case> cases = [&] {
            const std::vector<fixtures::Member> sound = sound_package();
            const std::string& metadata = sound.at(0).data;
            const std::string& config = sound.at(1).data;
            std::vector<Case> out;
            // Every package pairs the two documents with the sound sample file, and its own name
            // (cap0.zip, cap1.zip, …) keeps earlier packages from being overwritten.
            const auto add = [&](const char* what, const char* outcome, const std::string& metadata_text,
                                 const std::string& config_text) {
                const QByteArray bytes = fixtures::zip(
                    {{"export_metadata.json", metadata_text}, {"config/velk_config.json", config_text}, sound.at(2)});
                const std::string name = "cap" + std::to_string(out.size()) + ".zip";
                out.push_back({what, outcome, fixtures::save(dir_, name, bytes)});
            };
            // The document with `value` in place of the first `at`.
            const auto with = [](std::string text, const std::string& at, const std::string& value) {
                // `at` must occur in the text: if find returns npos, replace throws
                // std::out_of_range.
                return text.replace(text.find(at), at.size(), value);
            };
            const auto list = [](const std::string& item, std::size_t n) {
                std::string text = "[";
                for (std::size_t i = 0; i < n; ++i) (text += i ? "," : "") += item;
                return text + "]";
            };
            // This relies on the configuration spelling the first unit as "unit_id": 1, with a
            // space after the colon.
            const auto unit = [&](const std::string& member) {
                return with(config, "\"unit_id\": 1", "\"unit_id\": 1, " + member);
            };
            // Every key is exactly `length` characters long: 'k's padded before its number, so
            // keys stay distinct (key 0 is 15,999 'k's and "0").
            const auto keys = [](int n, std::size_t length) {
                std::string text = "{";
                for (int i = 0; i < n; ++i) {
                    const std::string number = std::to_string(i);
                    (text += i ? ", \"" : "\"") += std::string(length - number.size(), 'k') + number + "\": 0";
                }
                return text + "}";
            };
            add("200,000,000 letters beside the metadata's members", imported,
                with(metadata, "\n}", ", \"x\": \"" + std::string(200000000, 'a') + "\"\n}"), config);
            add("100,000,000 letters as a unit's description", refused, metadata,
                unit("\"description\": \"" + std::string(100000000, 'd') + "\""));
            add("13,900 keys of 16,000 characters in the metadata", imported,
                with(metadata, "\n}", ", \"x\": " + keys(13900, 16000) + "\n}"), config);
            // 1e400 overflows a double, so its text on the way to the server can be longer than it
            // is written; the cap refuses these cases before the server sees them.
            add("3,000,000 times 1e400 in a unit's description", refused, metadata,
                unit("\"description\": " + list("1e400", 3000000)));
            add("5,600,000 times 1e15 in a unit's description", refused, metadata,
                unit("\"description\": " + list("1e15", 5600000)));
            add("3,400,000 empty lists in a unit's description", imported, metadata,
                unit("\"description\": " + list("[]", 3400000)));
            add("4,400,000 empty lists beside the tables", imported, metadata,
                with(config, "\"tables\": {", "\"tables\": {\"x\": " + list("[]", 4400000) + ", "));
            add("4,400,000 empty lists as a table's columns", imported, metadata,
                with(config, "\"columns\": []", "\"columns\": " + list("[]", 4400000)));
            add("4,400,000 empty lists as the export time", imported,
                with(metadata, "\"2025-08-03T21:57:25\"", list("[]", 4400000)), config);
            // The server's refusal quotes the whole id back, and the estimate counts that quoted
            // copy, so the cap refuses the document.
            add("62,000,000 letters as a unit's id, which the server refuses quoting it", refused, metadata,
                with(config, "\"unit_id\": 1", "\"unit_id\": \"" + std::string(62000000, 'u') + "\""));
            // Each DEL prints as the four bytes \x7f, so 45,000,000 of them become 180,000,000
            // printed bytes, over the cap; the 13,300,000 of the next case stay under it and reach
            // the server, which refuses the table.
            add("45,000,000 DEL characters as a unit's id, which the server refuses quoting it", refused, metadata,
                with(config, "\"unit_id\": 1", "\"unit_id\": \"" + std::string(45000000, '\x7f') + "\""));
            // Each written as the four bytes \x7f in the refusal the program prints.
            add("13,300,000 DEL characters as a unit's id, just under the cap", "配置表导入失败", metadata,
                with(config, "\"unit_id\": 1", "\"unit_id\": \"" + std::string(13300000, '\x7f') + "\""));
            // A row count of 120,000,000 digits is a figure the validation adds up, so its cost
            // counts toward the cap.
            add("a table's row count of 120,000,000 digits", refused, metadata,
                with(config, "\"row_count\": 1", "\"row_count\": " + std::string(120000000, '7')));
            return out;
        }();
#ifdef VELK_UNDER_ASAN
        constexpr bool measured = false;  // its shadow and redzones are no peak of the program's own
#else
        constexpr bool measured = true;
#endif
        std::string failures;
        for (const Case& c : cases) {
            const measured_process::Outcome r = measured_process::run(
                QCoreApplication::applicationDirPath().toStdString() + "/pack_loader_import",
                {{"VELK_EXPORT_FILE", c.package}, {"VELK_TARGET_DB_CONFIG", target(db.name()).dump()},
                 {"VELK_IMPORT_OPTIONS", R"({"clear_config_tables": true, "clear_tsdata": true})"},
                 {"TMPDIR", dir_.path().toStdString()}},
                std::uint64_t{1} << 30);
            // Without the measured peak, only the exit, the signal and the expected outcome decide
            // the case.
            const bool within = !measured || r.peak_resident < (std::uint64_t{512} << 20);
            // A passing case is skipped; failing ones are gathered, so a single run reports every
            // case that failed.
            if (r.signal == 0 && r.exit_code == 0 && r.output.find(c.outcome) != std::string::npos && within) continue;
            // The verdict: the line after the last rule.
            const std::size_t rule = r.output.rfind(std::string(50, '=') + "\n");
            // 51 skips the rule's 50 '=' and its line feed; with no rule the verdict is taken from
            // the start of the output.
            const std::size_t from = rule == std::string::npos ? 0 : rule + 51;
            // With no line feed after `from`, find returns npos and the verdict runs to the end of
            // the output.
            const std::string verdict = r.output.substr(from, r.output.find('\n', from) - from);
            failures += std::string("\n") + c.what + ": exit " + std::to_string(r.exit_code) + ", signal " +
                        std::to_string(r.signal) + ", peak " + std::to_string(r.peak_resident >> 20) + " MiB, " + verdict;
        }
        QVERIFY2(failures.empty(), failures.c_str());
    }

    // An integer setting beyond what the import can hold is refused like a value of
    // the wrong kind, before anything is imported; the largest one that fits works.
    void options_out_of_range_data() {
        // Integers outside the int range are refused as out of range, even past 64 bits where they
        // are quoted digit for digit; a fraction is refused as the wrong kind, and int max, with
        // an empty refusal, must import normally.
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("refusal");
        const QString refused = "VELK_IMPORT_OPTIONS 的值超出范围: batch_size = ";
        QTest::newRow("3e9") << R"({"batch_size": 3000000000})" << refused + "3000000000";
        QTest::newRow("int max + 1") << R"({"batch_size": 2147483648})" << refused + "2147483648";
        QTest::newRow("int min - 1") << R"({"batch_size": -2147483649})" << refused + "-2147483649";
        QTest::newRow("uint64 max") << R"({"batch_size": 18446744073709551615})" << refused + "18446744073709551615";
        QTest::newRow("beyond 64 bits") << R"({"batch_size": 123456789012345678901234567890})"
                                        << refused + "123456789012345678901234567890";
        QTest::newRow("fraction") << R"({"batch_size": 2.5})" << "VELK_IMPORT_OPTIONS 的值类型错误: batch_size";
        QTest::newRow("int max") << R"({"batch_size": 2147483647})" << QString();
    }
    // Each row gets a fresh scratch database, so the row count shows exactly what this run
    // imported.
    void options_out_of_range() {
        QFETCH(QString, options);
        QFETCH(QString, refusal);
        test_support::ScratchDatabase db("progrange");
        const std::string package = fixtures::save(dir_, "range.zip", fixtures::zip(sound_package()));
        const Outcome r = run_program_text(package, target(db.name()), options);
        const std::string rows =
            query(test_support::open_connection(db.name()).get(), "SELECT count(*) FROM tsdata").at(0).at(0);
        if (refusal.isEmpty()) {
            QCOMPARE(r.exit_code, 0);
            // With int max as the batch size, both samples go in one batch of 2 rows.
            QVERIFY2(r.out.contains("    批次数: 1, 平均每批: 2 行\n"), qPrintable(r.out));
            QCOMPARE(rows, std::string("2"));
        } else {
            QCOMPARE(r.exit_code, 1);
            QCOMPARE(r.err.trimmed(), refusal);
            QVERIFY(!r.out.contains("VELK完整导入工具"));
            QCOMPARE(rows, std::string("0"));
        }
    }

    // The export's session reads the server's float texts exactly even where the
    // database asks for fewer digits (extra_float_digits 0 would give 0.123457).
    void round_trip_keeps_values_whatever_float_digits() {
        test_support::ScratchDatabase source("fdsource");
        test_support::ScratchDatabase target_db("fdtarget");
        auto src = test_support::open_connection(source.name());
        // ALTER DATABASE SET applies to sessions started afterwards, so src keeps its own setting,
        // while the session opened below starts with extra_float_digits 0.
        query(src.get(), "ALTER DATABASE " + source.name() + " SET extra_float_digits = 0");
        query(src.get(), "INSERT INTO units (unit_id) VALUES (1)");
        // Five real values, including float max and the smallest subnormal, one minute apart, all
        // inside the export window given below in epoch seconds.
        query(src.get(),
              "INSERT INTO tsdata SELECT timestamptz '2024-11-03 04:00:00+00' + i * interval '1 minute', 1, v, NULL "
              "FROM unnest(ARRAY[0.12345679, 1.0000001, 3.4028235e38, 1e-45, -2.5]::real[]) WITH ORDINALITY AS x(v, i)");
        const auto s = test_support::server();
        base_kit::PgConn session = base_kit::connect(
            {{"host", s.host}, {"port", std::to_string(s.port)}, {"user", s.user}, {"password", s.password}, {"dbname", source.name()}});
        const Json exported =
            fixtures::export_window(session.get(), 1730000000, 1732000000, dir_.filePath("fd").toStdString(), "fd");
        QCOMPARE(exported["status"], Json("success"));
        auto dst = test_support::open_connection(target_db.name());
        {
            ConsoleCapture quiet;
            QCOMPARE(pack_loader::import_complete_velk(dst.get(), exported["final_zip_path"].get<std::string>())["status"],
                     Json("success"));
        }
        const std::string sql = "SELECT string_agg(value::text, ',' ORDER BY time_stamp) FROM tsdata";
        // The target's text must carry every digit of each real, not the six that
        // extra_float_digits 0 would give.
        QCOMPARE(query(dst.get(), sql).at(0).at(0), std::string("0.12345679,1.0000001,3.4028235e+38,1e-45,-2.5"));
        // The same query on the export's session must give the same text as the target.
        QCOMPARE(query(session.get(), sql).at(0).at(0), query(dst.get(), sql).at(0).at(0));
    }

    // A member named with 65,535 slashes nests the folder tree of the
    // validation's record: the record stays shallow and is printed whole.
    void member_name_of_slashes_does_not_crash() {
        test_support::ScratchDatabase db("progslash");
        std::vector<fixtures::Member> members = sound_package();
        // One member named only with slashes, and one with a hundred empty folders between "a" and
        // "b".
        members.push_back({std::string(65535, '/'), "", false});
        members.push_back({"a/" + std::string(100, '/') + "b", "", false});
        const std::string package = fixtures::save(dir_, "slashes.zip", fixtures::zip(members));
        const Outcome r = run_program(package, target(db.name()));
        QVERIFY2(r.exit_code == 0, qPrintable(r.err.right(2000)));
        QVERIFY2(r.out.contains("🎉 导入成功！"), qPrintable(r.out.right(2000)));
        // The record nests 64 levels ('' once and then 63 more); the slashes left over, 65,535 -
        // 64, are kept whole as one file name under the last level.
        const QString collapsed = "'': {" + QString("'': {").repeated(63) + "'_files': ['" + QString(65535 - 64, '/') + "']";
        QVERIFY(r.out.contains(collapsed));
        // Here "a" and 63 empty levels take 64 separators of the 101, leaving 100 - 63 slashes
        // before "b" as the file name.
        QVERIFY(r.out.contains("'a': {" + QString("'': {").repeated(63) + "'_files': ['" + QString(100 - 63, '/') + "b']"));
    }

    // jsonb values nested deeper than any reader's stack would hold go through
    // the export, the import program and back to the server unchanged, with
    // no table lost.
    void deep_json_round_trips() {
        test_support::ScratchDatabase source("deepsource");
        test_support::ScratchDatabase target_db("deeptarget");
        auto src = test_support::open_connection(source.name());
        const auto nest = [](int depth, const std::string& open, const std::string& inner, const std::string& close) {
            std::string t;
            for (int i = 0; i < depth; ++i) t += open;
            t += inner;
            for (int i = 0; i < depth; ++i) t += close;
            return t;
        };
        // Four values nested 5,000, 5,000, 996 and 1,001 levels deep, one with an escaped é and
        // one holding an integer past 64 bits.
        const std::vector<std::string> values = {
            nest(5000, "[", "1.5", "]"),
            nest(5000, "{\"k\": ", "\"\\u00e9\"", "}"),
            nest(996, "[", "{\"a\": 1, \"b\": [2]}", "]"),
            nest(1001, "{\"x\": [", "123456789012345678901234567890", "]}"),
        };
        query(src.get(), "INSERT INTO units (unit_id) VALUES (1)");
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::string id = std::to_string(i + 1);
            // Metrics take the values in order and tags in reverse, so every value goes through
            // both tables.
            query(src.get(), "INSERT INTO metrics (metric_id, unit_id, data_type, aggregation_method, retention_policy) VALUES (" + id + ", 1, 'REAL', 'AVG', $1)",
                  {values[i]});
            query(src.get(), "INSERT INTO tags (tag_id, tag_name, description) VALUES (" + id + ", 't', $1)",
                  {values[values.size() - 1 - i]});
        }
        query(src.get(), "INSERT INTO tsdata VALUES (timestamptz '2024-11-03 04:00:00+00', 1, 0.5, NULL)");
        Json exported;
        {
            ConsoleCapture quiet;
            exported = pack_writer::export_velk_optimized(
                src.get(), base_kit::DateTime::from_micros(1730000000LL * 1000000, 0),
                base_kit::DateTime::from_micros(1732000000LL * 1000000, 0), dir_.filePath("deep").toStdString(),
                std::string("deep"));
        }
        QCOMPARE(exported["status"], Json("success"));
        const Outcome r = run_program(exported["final_zip_path"].get<std::string>(), target(target_db.name()));
        QVERIFY2(r.exit_code == 0 && r.out.contains("🎉 导入成功！"), qPrintable(r.out.mid(r.out.indexOf("VELK完整导入工具")).left(3000)));
        auto dst = test_support::open_connection(target_db.name());
        for (const char* sql : {"SELECT string_agg(retention_policy::text, E'\\n' ORDER BY metric_id) FROM metrics",
                                "SELECT string_agg(description::text, E'\\n' ORDER BY tag_id) FROM tags"}) {
            const std::string before = query(src.get(), sql).at(0).at(0);
            // Three line feeds in the aggregate mean all four rows are in the source, so a lost
            // row on the target shows as a mismatch.
            QCOMPARE(std::count(before.begin(), before.end(), '\n'), long(values.size() - 1));
            QVERIFY(query(dst.get(), sql).at(0).at(0) == before);
        }
    }

    void round_trip_keeps_instants() {
        test_support::ScratchDatabase source("rtsource");
        test_support::ScratchDatabase target_db("rttarget");
        auto src = test_support::open_connection(source.name());
        query(src.get(), "INSERT INTO units (unit_id) VALUES (1)");
        // Around a New York daylight-saving change and across a chunk boundary, with fractions.
        query(src.get(),
              "INSERT INTO tsdata SELECT timestamptz '2024-11-03 04:00:00.125+00' + i * interval '7 minutes 0.5 seconds', "
              "i % 3, i * 0.5, NULL FROM generate_series(0, 2000) i");
        const Json exported =
            fixtures::export_window(src.get(), 1730000000, 1732000000, dir_.filePath("rt").toStdString(), "rt");
        QCOMPARE(exported["status"], Json("success"));
        auto dst = test_support::open_connection(target_db.name());
        Json imported;
        {
            ConsoleCapture quiet;
            // The import runs in-process with explicit arguments, and its console output is
            // captured by ConsoleCapture.
            imported = pack_loader::import_complete_velk(dst.get(), exported["final_zip_path"].get<std::string>(), false, false, 300);
        }
        QCOMPARE(imported["status"], Json("success"));
        // Epoch seconds, tag and value per row, ordered by instant and tag, so a sample that moved
        // by any fraction of a second changes the text.
        const std::string sql =
            "SELECT string_agg(extract(epoch FROM time_stamp)::text || '/' || tag_id || '/' || value, ',' "
            "ORDER BY time_stamp, tag_id) FROM tsdata";
        const std::string before = query(src.get(), sql).at(0).at(0);
        QVERIFY(!before.empty());
        QCOMPARE(query(dst.get(), sql).at(0).at(0), before);
    }
};

QTEST_GUILESS_MAIN(TestImportProgram)
#include "test_import_program.moc"
