// Exports started from the panel, against the test server.
#include "export_dialog.h"
#include "export_progress.h"
#include "front_fixture.h"
#include "modal_helpers.h"
#include "unreadable_table.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using front_fixture::log_lines;
using front_fixture::window_of;

namespace {

// Answers the export dialog with folder and name, then the confirmation with answer.
void answer_export(const QString& folder, const QString& name, QMessageBox::StandardButton answer)
{
    // Handles the export dialog when it opens. It arms the handler for the confirmation box before
    // clicking OK, because that click opens the box modally and would block.
    test_support::on_next_modal([=](QWidget* w) {
        auto* dialog = qobject_cast<ExportDatabaseDialog*>(w);
        QVERIFY(dialog);
        dialog->output_edit->setText(folder);
        dialog->name_edit->setText(name);
        test_support::on_next_modal([answer](QWidget* box) {
            auto* question = qobject_cast<QMessageBox*>(box);
            QVERIFY(question);
            QCOMPARE(question->windowTitle(), QStringLiteral("确认导出"));
            // Yes lets the export start, while No declines it.
            question->button(answer)->click();
        });
        dialog->buttons->button(QDialogButtonBox::Ok)->click();
    });
}

}  // namespace

class TestExportRun : public QObject {
    Q_OBJECT
private slots:
    void export_from_panel_writes_package();
    void table_left_out_is_named();
    void declined_export_starts_nothing();
    void failures_are_reported_data();
    void failures_are_reported();
};

void TestExportRun::export_from_panel_writes_package()
{
    test_support::ScratchDatabase db("fe_export");
    auto conn = test_support::open_connection(db.name());
    // Three rows dated within the last two days, inside the dialog's default seven-day range.
    test_support::query(conn.get(),
                        "INSERT INTO tsdata VALUES (now() - interval '2 days', 1, 1.5, 256),"
                        " (now() - interval '1 day', 2, 2.5, 256), (now() - interval '1 hour', 1, 3, 256)");
    // Closes the test's own connection before the export begins.
    conn.reset();

    QTemporaryDir dir;
    // The nested folder does not exist yet, so the export must create it.
    const QString out = dir.filePath(QStringLiteral("nested/out"));
    CatalogPanel panel;
    panel.set_connection_params(front_fixture::server_params());
    const QString name = QString::fromStdString(db.name());
    panel.update_database_list({name});
    panel.set_connected_database(name);
    // "my pack" is sanitized into the package name my_pack.zip.
    answer_export(out, QStringLiteral("my pack"), QMessageBox::Yes);
    panel.show_export_dialog(name);

    // The progress window belongs to the panel and is found through it.
    auto* window = window_of<ExportProgressDialog>(panel);
    QVERIFY(window);
    QVERIFY(window->isVisible());
    // The export runs in the background, and the closing line comes last, so the test waits up to
    // 60 s for it.
    QTRY_VERIFY_WITH_TIMEOUT(log_lines(window->detail).contains(QStringLiteral("导出连接已关闭")), 60000);
    const QString zip = QDir(out).filePath(QStringLiteral("my_pack.zip"));
    const QStringList lines = log_lines(window->detail);
    QCOMPARE(lines.first(), QStringLiteral("开始导出..."));
    QVERIFY(lines.contains(QStringLiteral("导出完成")));
    // The line before the closing one reports success with the full path.
    QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("成功: ") + zip);
    QCOMPARE(window->progress->value(), 100);
    QVERIFY(window->close_btn->isEnabled());
    QVERIFY(QFileInfo(zip).size() > 0);
    QVERIFY(window->result && (*window->result)["status"] == "success");
    // Closing only hides the window.
    window->close_btn->click();
    QVERIFY(!window->isVisible());
    // The same window is still found after closing, since it was only hidden.
    QCOMPARE(window_of<ExportProgressDialog>(panel), window);
}

// The run stays a success, and its closing lines name the table missing from the package.
void TestExportRun::table_left_out_is_named()
{
    test_support::ScratchDatabase db("fe_leftout");
    auto conn = test_support::open_connection(db.name());
    test_support::query(conn.get(), "INSERT INTO tags (tag_id, tag_name) VALUES (1, 't')");
    // tags holds a row and is then passed to make_unreadable, so that table's export fails while
    // the run as a whole succeeds.
    test_support::make_unreadable(conn.get(), "tags");
    conn.reset();

    QTemporaryDir dir;
    CatalogPanel panel;
    panel.set_connection_params(front_fixture::server_params());
    ExportRequest request;
    request.start = QDateTime::currentDateTime().addDays(-1);
    request.end = QDateTime::currentDateTime();
    request.output_dir = dir.path();
    request.export_name = QStringLiteral("part");
    // Starts the export directly, skipping the dialog and the confirmation.
    panel.start_export(QString::fromStdString(db.name()), request);
    auto* window = window_of<ExportProgressDialog>(panel);
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(log_lines(window->detail).contains(QStringLiteral("导出连接已关闭")), 60000);
    const QStringList lines = log_lines(window->detail);
    QCOMPARE(lines.mid(lines.size() - 3),
             (QStringList{QStringLiteral("成功: ") + QDir(dir.path()).filePath(QStringLiteral("part.zip")),
                          QStringLiteral("⚠ 以下配置表导出失败，不在导出文件中: tags"), QStringLiteral("导出连接已关闭")}));
    QVERIFY(window->result && (*window->result)["status"] == "success");
}

void TestExportRun::declined_export_starts_nothing()
{
    CatalogPanel panel;
    panel.set_connection_params(front_fixture::server_params());
    // First the confirmation is answered No, then the export dialog itself is closed. Neither path
    // may create a progress window.
    answer_export(QStringLiteral("/nonexistent"), QString(), QMessageBox::No);
    panel.show_export_dialog(QStringLiteral("velk_nothing"));
    test_support::on_next_modal([](QWidget* w) { w->close(); });
    panel.show_export_dialog(QStringLiteral("velk_nothing"));
    QVERIFY(!window_of<ExportProgressDialog>(panel));
}

void TestExportRun::failures_are_reported_data()
{
    QTest::addColumn<bool>("server_reachable");
    QTest::addColumn<QString>("log_start");  // %1: the output folder
    QTest::newRow("unreachable server") << false << QStringLiteral("导出线程异常: connection to server");
    // The system's reason, as for every file the export writes.
    QTest::newRow("folder below a file") << true
                                         << QStringLiteral("导出线程异常: 无法创建输出目录: %1: Not a directory");
}

void TestExportRun::failures_are_reported()
{
    QFETCH(bool, server_reachable);
    QFETCH(QString, log_start);
    test_support::ScratchDatabase source("exp_fail");
    QTemporaryDir dir;
    // A plain file, so the output folder "plain/sub" beneath it cannot be created and the system
    // answers "Not a directory".
    QFile plain(dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    ConnectionParams params = front_fixture::server_params();
    // A marker password that must never reach the log. The reachable row restores the real
    // password, while the unreachable row keeps the marker on port 1.
    params.password = "s3cret-pw";
    if (!server_reachable)
        params.port = 1;  // nothing listens there
    else
        params.password = front_fixture::server_params().password;
    CatalogPanel panel;
    panel.set_connection_params(params);
    ExportRequest request;
    request.start = QDateTime::currentDateTime().addDays(-1);
    request.end = QDateTime::currentDateTime();
    request.output_dir = dir.filePath(QStringLiteral("plain/sub"));
    panel.start_export(QString::fromStdString(source.name()), request);
    auto* window = window_of<ExportProgressDialog>(panel);
    QVERIFY(window);
    // An enabled close button means the run has ended. The extra 200 ms lets late lines such as
    // the closing line arrive.
    QTRY_VERIFY_WITH_TIMEOUT(window->close_btn->isEnabled(), 30000);
    QTest::qWait(200);
    const QString log = window->detail->toPlainText();
    QVERIFY2(log.startsWith(log_start.arg(request.output_dir)), qPrintable(log));
    // The closing line appears only when the server was reachable.
    QCOMPARE(log.contains(QStringLiteral("导出连接已关闭")), server_reachable);
    QVERIFY(!log.contains(QStringLiteral("s3cret-pw")));
    // The bar does not look like a finished export.
    QCOMPARE(window->progress->text(), QStringLiteral("导出失败"));
    QVERIFY(window->progress->value() < window->progress->maximum());
}

QTEST_MAIN(TestExportRun)
#include "test_export_run.moc"
