// Create-from-package runs started from the panel, against the test server.
#include "console_capture.h"
#include "front_fixture.h"
#include "import_dialog.h"
#include "import_progress.h"
#include "import_worker.h"
#include "modal_helpers.h"
#include "pack_writer/pack_writer.h"
#include "raw_zip.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <iostream>

using front_fixture::log_lines;
using front_fixture::window_of;
using Json = nlohmann::ordered_json;

namespace {

// Tables whose row counts are compared between the source and the imported database.
const char* const counted_tables[] = {"units", "metrics", "sources", "tags", "tsdata"};

// Every table's row count, and the samples with their instants, as one text.
std::string contents(const std::string& database)
{
    auto conn = test_support::open_connection(database);
    std::string out;
    for (const char* table : counted_tables)
        out += std::string(table) + "=" + test_support::query(conn.get(), std::string("SELECT count(*) FROM ") + table)[0][0] + " ";
    // Every sample is rendered as epoch seconds, including the fraction, then tag and value, in
    // time and tag order. Two databases give equal text only when every row count and every sample
    // instant agree.
    return out
        + test_support::query(conn.get(), "SELECT string_agg(extract(epoch FROM time_stamp)::text || '/' || tag_id"
                                          " || '/' || value, ',' ORDER BY time_stamp, tag_id) FROM tsdata")[0][0];
}

// Reads the "stage" key of each recorded stage document, so a document without that key
// contributes an empty string.
QStringList stages_of(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << QString::fromStdString(qvariant_cast<Json>(args.at(0)).value("stage", std::string()));
    return out;
}

// Index of each wanted line in lines, in order; fails the test when one is missing or out of order.
void expect_in_order(const QStringList& lines, const QStringList& wanted)
{
    // Each search starts one past the previous match. A wanted line that appears only before an
    // earlier match therefore fails, and a line wanted twice needs two separate occurrences.
    int from = 0;
    for (const QString& line : wanted) {
        const int at = lines.indexOf(line, from);
        if (at < 0)
            QFAIL(qPrintable(QStringLiteral("missing or out of order: ") + line + "\n" + lines.join('\n')));
        from = at + 1;
    }
}

// Waits for the worker's last line.
#define WAIT_FOR_END(window) \
    QTRY_COMPARE_WITH_TIMEOUT(log_lines((window)->detail).last(), QStringLiteral("连接已关闭"), 60000)

}  // namespace

// initTestCase writes one source database and exports it twice, once as a package and once as a
// configuration document. Every slot imports from those two files.
class TestImportRun : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void package_from_panel_fills_new_database();
    void failure_roads_data();
    void failure_roads();
    void configuration_document_takes_config_road();
    void package_names_stay_on_their_line();
    void run_outlives_its_window();
    void creation_outlasts_a_session_on_the_template_data();
    void creation_outlasts_a_session_on_the_template();

private:
    // Builds a request aimed at the test server with a small batch of 400, so one import runs
    // through several batches.
    ImportRequest request(const std::string& name, const QString& file) const;

    // Holds the exported package, the configuration document and any files made during the tests.
    // It lives until the whole test case ends.
    QTemporaryDir dir_;
    std::unique_ptr<test_support::ScratchDatabase> source_;
    QString package_;
    QString config_;
};

void TestImportRun::initTestCase()
{
    // The source gets 2 units, 1 metric, 1 source and 5 tags. It also gets 1501 samples taken 13
    // minutes apart, about 13.5 days in all, which the tag expression 1 + i % 5 cycles over tags 1
    // to 5. Other slots rely on that count of 1501.
    source_ = std::make_unique<test_support::ScratchDatabase>("imp_src");
    auto conn = test_support::open_connection(source_->name());
    test_support::query(conn.get(),
                        "INSERT INTO units (unit_id, unit_name, unit_name_zh) VALUES (1, 'bar', '巴'), (2, 'kPa', NULL);"
                        "INSERT INTO metrics (metric_id, metric_name, unit_id, data_type, aggregation_method)"
                        " VALUES (7, 'pressure', 1, 'REAL', 'AVG');"
                        "INSERT INTO sources (source_id, source_name) VALUES (3, 'plc');"
                        "INSERT INTO tags (tag_id, tag_name, metric_id, source_id) SELECT g, 'tag' || g, 7, 3"
                        " FROM generate_series(1, 5) g;"
                        // Two weekly chunks, with fractions of a second.
                        "INSERT INTO tsdata SELECT timestamptz '2025-03-01 00:00:00.25+00' + i * interval '13 minutes',"
                        " 1 + i % 5, i * 0.5, 256 FROM generate_series(0, 1500) i");
    // The export window starts before the first sample and ends after the last one, so the package
    // holds every sample.
    const auto start = base_kit::DateTime::from_micros(1740700800LL * 1000000, 0);  // 2025-02-28 UTC
    const auto end = base_kit::DateTime::from_micros(1741996800LL * 1000000, 0);    // 2025-03-15 UTC
    Json exported;
    Json config;
    {
        // The capture keeps the exporters' standard output out of the test log while the fixtures
        // are built.
        test_support::ConsoleCapture quiet;
        exported = pack_writer::export_velk_optimized(conn.get(), start, end, dir_.path().toStdString(), std::string("pack"));
        config = pack_writer::export_velk_config(conn.get(), dir_.filePath("config").toStdString());
    }
    QCOMPARE(exported["status"], Json("success"));
    QCOMPARE(config["status"], Json("success"));
    // The paths of the files actually written are read back from the exporters' result documents
    // rather than assumed.
    package_ = QString::fromStdString(exported["final_zip_path"].get<std::string>());
    config_ = QString::fromStdString(config["output_file"].get<std::string>());
}

ImportRequest TestImportRun::request(const std::string& name, const QString& file) const
{
    const ConnectionParams server = front_fixture::server_params();
    ImportRequest r;
    r.database_name = QString::fromStdString(name);
    r.zip_file = file;
    r.batch_size = 400;
    r.host = server.host;
    r.port = server.port;
    r.user = server.user;
    r.password = server.password;
    return r;
}

// One modal handler is nested in another. Filling the dialog and clicking Ok raises the
// confirmation box, which the inner handler checks and answers Yes. The name is padded with
// spaces, so the trimmed name must show up in the box text and in the log.
void TestImportRun::package_from_panel_fills_new_database()
{
    // Capitals survive: the name is a quoted identifier.
    test_support::LeftoverDatabase target("Imp_New");
    const QString name = QString::fromStdString(target.name());
    CatalogPanel panel;
    panel.set_connection_params(front_fixture::server_params());
    panel.update_database_list({QString::fromStdString(source_->name())});
    test_support::on_next_modal([&](QWidget* w) {
        auto* dialog = qobject_cast<CreateAndImportDialog*>(w);
        QVERIFY(dialog);
        dialog->name_edit->setText(QStringLiteral("  ") + name + QStringLiteral(" "));
        dialog->file_edit->setText(package_);
        test_support::on_next_modal([&](QWidget* box) {
            auto* question = qobject_cast<QMessageBox*>(box);
            QVERIFY(question);
            QCOMPARE(question->windowTitle(), QStringLiteral("确认导入"));
            QCOMPARE(question->text(), QStringLiteral("确定新建数据库 '") + name
                                           + QStringLiteral("' 并从文件导入数据吗?\n源文件: ") + package_);
            question->button(QMessageBox::Yes)->click();
        });
        dialog->button_box->button(QDialogButtonBox::Ok)->click();
    });
    panel.show_create_and_import_dialog();

    // The progress window belongs to the panel and is found through it once the confirmed dialog
    // has started the run.
    auto* window = window_of<ImportProgressDialog>(panel);
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QSignalSpy stages(window, &ImportProgressDialog::stage_signal);
    WAIT_FOR_END(window);
    // The worker's capture of standard output must have ended by the time its last line appears.
    QVERIFY(!base_kit::console_captured());

    const QStringList lines = log_lines(window->detail);
    expect_in_order(lines, {
        QStringLiteral("开始创建数据库并导入..."), QStringLiteral("创建数据库..."),
        QStringLiteral("已在数据库 '") + name + QStringLiteral("' 上执行 install_policies()"),
        QStringLiteral("数据库已创建(模板: velk_template): ") + name, QStringLiteral("验证导出包..."),
        // the validation's own report, captured from standard output
        QStringLiteral("=== 开始验证导出包 ==="), QStringLiteral("✓ ZIP文件结构完整"),
        QStringLiteral("导出包验证通过"), QStringLiteral("连接新数据库..."), QStringLiteral("连接新数据库成功"),
        QStringLiteral("检测导入类型: complete"), QStringLiteral("开始导入数据..."), QStringLiteral("导入成功"),
        QStringLiteral("导入完成"), QStringLiteral("连接已关闭")});
    // The package size line appears exactly once and names only the file, not its folder.
    QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^ZIP文件: pack\\.zip 大小: [0-9.]+MB$"))).size() == 1);
    // Empty lines from the captured output must not reach the log.
    QVERIFY(!lines.contains(QString()));
    QVERIFY(!window->detail->toPlainText().contains(QString::fromStdString(front_fixture::server_params().password)));
    QCOMPARE(stages_of(stages), (QStringList{"creating_db", "validating_package", "connecting_new_db", "importing", "completed"}));
    QCOMPARE(qvariant_cast<Json>(stages.last().at(0))["summary"]["status"], Json("success"));
    QCOMPARE(window->progress->value(), 100);
    QVERIFY(window->close_btn->isEnabled());

    QVERIFY(target.exists());
    // Comparing the two full renderings proves that every table and sample came across.
    QCOMPARE(contents(target.name()), contents(source_->name()));
}

// In the error column, %1 is replaced by the database name. The stages column lists every stage
// seen before the failure. The created flag says whether the new database must exist afterwards,
// and with it whether the log names it as kept.
void TestImportRun::failure_roads_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("error");  // after "导入出现错误: "; a trailing "…" means a prefix
    QTest::addColumn<QStringList>("stages");
    QTest::addColumn<bool>("created");
    const QStringList first{"creating_db"};
    QTest::newRow("existing name") << "existing" << "数据库已存在: %1" << first << false;
    QTest::newRow("dot in name") << "dotted" << "数据库名称只能包含字母、数字、下划线或短横线" << first << false;
    QTest::newRow("invalid package") << "garbage" << "导出包验证失败: 状态 error"
                                     << QStringList{"creating_db", "validating_package"} << true;
    QTest::newRow("server unreachable") << "unreachable" << "connection to server…" << first << false;
}

void TestImportRun::failure_roads()
{
    QFETCH(QString, road);
    QFETCH(QString, error);
    QFETCH(QStringList, stages);
    QFETCH(bool, created);

    test_support::LeftoverDatabase target("imp_fail");
    ImportRequest r = request(target.name(), package_);
    // The "existing" road reuses the source database's name. The "dotted" road adds a character
    // that names may not contain.
    if (road == "existing")
        r.database_name = QString::fromStdString(source_->name());
    if (road == "dotted")
        r.database_name += QStringLiteral(".x");
    if (road == "garbage") {
        r.zip_file = dir_.filePath(QStringLiteral("garbage.zip"));
        QFile f(r.zip_file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is no archive\n");
    }
    if (road == "unreachable") {
        r.host = "127.0.0.1";
        r.port = 1;  // nothing listens there
        // A distinct password is set so the test can check that the client library's failure text
        // does not show it.
        r.password = "s3cret-pw";
    }

    CatalogPanel panel;
    panel.set_connection_params(front_fixture::server_params());
    panel.start_create_and_import(r);
    auto* window = window_of<ImportProgressDialog>(panel);
    QVERIFY(window);
    QSignalSpy seen(window, &ImportProgressDialog::stage_signal);
    WAIT_FOR_END(window);
    QVERIFY(!base_kit::console_captured());

    // A client library's failure text may run over several lines; the cleanup line still comes last.
    const QString text = window->detail->toPlainText();
    // The full error line starts with a 4-character label before "导入出现错误".
    const QString expected = QStringLiteral("错误: 导入出现错误: ") + QString(error).replace("%1", r.database_name);
    const bool prefix = expected.endsWith(QStringLiteral("…"));
    // A prefix row drops the "…" and matches only the start of a message that may run over several
    // lines. Any other row needs the exact message followed by a line feed.
    const int at = text.indexOf(prefix ? expected.chopped(1) : expected + '\n');
    // at + 4 points just past that label, so this line must hold the last "导入出现错误" in the log, and
    // no later line may repeat it.
    QVERIFY2(at >= 0 && text.lastIndexOf(QStringLiteral("导入出现错误")) == at + 4, qPrintable(text));
    const QStringList lines = log_lines(window->detail);
    QVERIFY(!lines.contains(QStringLiteral("导入成功")));
    QVERIFY(!window->detail->toPlainText().contains(QString::fromStdString(r.password)));
    QCOMPARE(stages_of(seen), stages);
    // Neither the bar nor the log leaves the user guessing: the run failed, and
    // the database it made is named as kept.
    QCOMPARE(window->progress->text(), QStringLiteral("导入失败"));
    // The bar stays short of its maximum, so a failed run never looks complete.
    QVERIFY(window->progress->value() < window->progress->maximum());
    const QString kept = QStringLiteral("新数据库 '") + r.database_name
                         + QStringLiteral("' 已保留, 其中是出错前写入的内容; 不需要时可在数据库列表中删除它");
    // The kept line appears exactly once, and only when the database was created before the
    // failure.
    QCOMPARE(lines.filter(QStringLiteral("已保留")), created ? QStringList{kept} : QStringList());
    QVERIFY(window->close_btn->isEnabled());
    QCOMPARE(target.exists(), created);
    // The invalid package fails before any data is written.
    if (road == "garbage")  // left as a plain copy of the template
        QCOMPARE(test_support::query(test_support::open_connection(target.name()).get(), "SELECT count(*) FROM units")[0][0],
                 std::string("0"));
}

// A sample file's name with line feeds and markup cannot add lines to the
// log: it shows escaped, as plain text, and the run ends as the failure it is.
void TestImportRun::package_names_stay_on_their_line()
{
    // The forged entry name holds markup, an emoji line that looks like success, and line feeds
    // that would forge further log lines if they reached the log raw.
    const std::string forged = "x<br>🎉 导入成功！\n导入完成\n_20250301_000000.npz";
    const std::string config = R"({"tables": {"units": {"columns": [], "data": [{"unit_id": 1}], "row_count": 1}}})";
    // The archive holds a one-row configuration and a sample entry whose content is not a sample
    // file, so the run reaches the forged name and then fails on it.
    const QByteArray bytes = raw_zip::build({{"config/velk_config.json", config}, {"tsdata/" + forged, "no sample file"}});
    const QString path = dir_.filePath(QStringLiteral("forged.zip"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    f.close();

    test_support::LeftoverDatabase target("imp_forged");
    CatalogPanel panel;
    panel.set_connection_params(front_fixture::server_params());
    panel.start_create_and_import(request(target.name(), path));
    auto* window = window_of<ImportProgressDialog>(panel);
    QVERIFY(window);
    WAIT_FOR_END(window);

    const QStringList lines = log_lines(window->detail);
    // No line may begin with text taken from after a line feed inside the name, and none may be a
    // forged success line.
    for (const QString& line : lines)
        QVERIFY2(!line.startsWith(QStringLiteral("🎉")) && line != QStringLiteral("导入成功") && line != QStringLiteral("导入完成")
                     && !line.startsWith(QStringLiteral("_2025")),
                 qPrintable(lines.join('\n')));
    // In the expected form, each line feed shows as a backslash and n, and the markup is shown as
    // plain text.
    const QString shown = QStringLiteral("x<br>🎉 导入成功！\\n导入完成\\n_20250301_000000.npz");
    QVERIFY2(lines.filter(shown).size() >= 3, qPrintable(lines.join('\n')));
    // Exactly one error line, so the failure is reported once.
    QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^错误: 导入出现错误: 导入失败: "))).size() == 1,
             qPrintable(lines.join('\n')));
}

// A configuration document is recognised as such: validation of the package is skipped, the
// "validating_package" stage never comes, and the import type is config_only.
void TestImportRun::configuration_document_takes_config_road()
{
    test_support::LeftoverDatabase target("imp_cfg");
    CatalogPanel panel;
    panel.set_connection_params(front_fixture::server_params());
    panel.start_create_and_import(request(target.name(), config_));
    auto* window = window_of<ImportProgressDialog>(panel);
    QVERIFY(window);
    QSignalSpy seen(window, &ImportProgressDialog::stage_signal);
    WAIT_FOR_END(window);

    const QStringList lines = log_lines(window->detail);
    expect_in_order(lines, {QStringLiteral("配置文件, 跳过导出包验证"), QStringLiteral("连接新数据库成功"),
                            QStringLiteral("检测导入类型: config_only"), QStringLiteral("导入成功"),
                            QStringLiteral("连接已关闭")});
    QVERIFY(!lines.contains(QStringLiteral("验证导出包...")));
    QCOMPARE(stages_of(seen), (QStringList{"creating_db", "connecting_new_db", "importing", "completed"}));
    auto conn = test_support::open_connection(target.name());
    auto src = test_support::open_connection(source_->name());
    // The count of each metadata table and the Chinese unit names are joined into one text, so a
    // single comparison covers all of them.
    const std::string sql = "SELECT (SELECT count(*) FROM units) || '/' || (SELECT count(*) FROM metrics) || '/'"
                            " || (SELECT count(*) FROM sources) || '/' || (SELECT count(*) FROM tags)"
                            " || '/' || (SELECT string_agg(unit_name_zh, ',') FROM units)";
    QCOMPARE(test_support::query(conn.get(), sql)[0][0], test_support::query(src.get(), sql)[0][0]);
    // The configuration document carries no samples, so tsdata stays empty.
    QCOMPARE(test_support::query(conn.get(), "SELECT count(*) FROM tsdata")[0][0], std::string("0"));
}

void TestImportRun::run_outlives_its_window()
{
    test_support::LeftoverDatabase target("imp_gone");
    CatalogPanel panel;
    panel.set_connection_params(front_fixture::server_params());
    panel.start_create_and_import(request(target.name(), package_));
    // The window is deleted right after the run starts.
    delete window_of<ImportProgressDialog>(panel);
    // Returns an empty string until the new database exists, so polling can begin before the run
    // has created it.
    const auto samples = [&] {
        return target.exists()
            ? test_support::query(test_support::open_connection(target.name()).get(), "SELECT count(*) FROM tsdata")[0][0]
            : std::string();
    };
    // The run goes on without its window and ends its console capture at its end.
    QTRY_VERIFY_WITH_TIMEOUT(samples() == "1501" && !base_kit::console_captured(), 60000);
}

void TestImportRun::creation_outlasts_a_session_on_the_template_data()
{
    // The leaving session goes away after 7 s, past the server's 5 s wait. The staying session
    // holds on for 2 minutes, well past the end of the run.
    QTest::addColumn<bool>("leaves");  // the session leaves after 7 s, or stays to the end
    QTest::newRow("leaves") << true;
    QTest::newRow("stays") << false;
}

// Another session on the template (TimescaleDB's scheduler) refuses a copy
// with 55006 once the server has waited 5 s for it to leave.
void TestImportRun::creation_outlasts_a_session_on_the_template()
{
    QFETCH(bool, leaves);
    // A fresh scratch database serves as the template here, so the session held on it cannot
    // disturb the shared source.
    test_support::ScratchDatabase source("imp_tpl");
    test_support::LeftoverDatabase target("imp_busy");
    const ImportRequest r = request(target.name(), config_);
    ImportProgressDialog window(r);
    test_support::SessionHolder scheduler(source.name(), leaves ? std::chrono::seconds(7) : std::chrono::minutes(2));
    (new ImportWorker(r, source.name()))->start_for(&window);
    WAIT_FOR_END(&window);
    // The session is released only after the worker's last line, so in the "stays" row it is
    // present for the whole run.
    scheduler.release();

    const QStringList lines = log_lines(window.detail);
    const QString name = QString::fromStdString(target.name());
    // Creation succeeds when the session leaves at 7 s, even though the server gives up waiting
    // after 5 s. When the session stays, the server's refusal reaches the log.
    if (leaves) {
        expect_in_order(lines, {QStringLiteral("数据库已创建(模板: ") + QString::fromStdString(source.name())
                                    + QStringLiteral("): ") + name,
                                QStringLiteral("导入成功")});
    } else {
        const QString refusal = QStringLiteral("错误: 导入出现错误: source database \"")
                                + QString::fromStdString(source.name()) + QStringLiteral("\" is being accessed by other users");
        QVERIFY2(window.detail->toPlainText().contains(refusal), qPrintable(lines.join('\n')));
    }
    QCOMPARE(target.exists(), leaves);
}

QTEST_MAIN(TestImportRun)
#include "test_import_run.moc"
