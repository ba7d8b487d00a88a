// The create-from-package dialog's checks and request, the import window's
// reading of stages, and the line-cutting writer.
#include "connection_marker.h"
#include "emit_writer.h"
#include "import_dialog.h"
#include "import_progress.h"
#include "modal_helpers.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>


using Json = nlohmann::ordered_json;

// Each slot builds its dialog, window or writer from scratch, so no slot depends on another's
// state or order.
class TestImportFront : public QObject {
    Q_OBJECT
private slots:
    void checks_data();
    void checks();
    void request_reads_fields_and_server();
    void server_line_keeps_values_data();
    void server_line_keeps_values();
    void stages_drive_window();
    void writer_cuts_lines();
    void file_field_lines_up_with_the_others();
};

void TestImportFront::file_field_lines_up_with_the_others()
{
    CreateAndImportDialog dialog({}, std::nullopt);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The two fields' top-left corners are mapped into dialog coordinates. The check needs the
    // dialog shown and exposed first, so that the layout has given them their final positions.
    QCOMPARE(dialog.file_edit->mapTo(&dialog, QPoint()).x(), dialog.name_edit->mapTo(&dialog, QPoint()).x());
}

// Each row sets a name and a file, and names the title of the warning box that Ok should raise.
// The "no prefix" row also has a missing file, yet expects the name error, so the name is checked
// before the file. "marked row" is trimmed and matches the list entry that carries the connection
// marker. "other case" passes because matching is case-sensitive, and "prefix alone" passes as a
// valid name.
void TestImportFront::checks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");  // "<dir>" for an existing folder
    QTest::addColumn<QString>("title");  // empty: accepted
    const QString missing = QStringLiteral("/nonexistent/p.zip");
    QTest::newRow("no prefix") << "velkx" << missing << "名称错误";
    QTest::newRow("hyphen prefix") << "velk-a" << "<dir>" << "名称错误";
    QTest::newRow("blank") << "   " << "<dir>" << "名称错误";
    QTest::newRow("marked row") << " velk_b " << "<dir>" << "重复";
    QTest::newRow("plain row") << "velk_a" << "<dir>" << "重复";
    QTest::newRow("other case") << "VELK_A" << "<dir>" << "";
    QTest::newRow("prefix alone") << "velk_" << "<dir>" << "";
    QTest::newRow("missing file") << "velk_new" << missing << "文件错误";
    QTest::newRow("empty file") << "velk_new" << "  " << "文件错误";
}

void TestImportFront::checks()
{
    QFETCH(QString, name);
    QFETCH(QString, file);
    QFETCH(QString, title);
    QTemporaryDir dir;
    // Existing names are given in two forms, plain and with the connection marker in front. The
    // "plain row" and "marked row" rows show that both forms count as taken.
    CreateAndImportDialog dialog({"velk_a", catalog_panel::connection_marker() + "velk_b"}, std::nullopt);
    dialog.name_edit->setText(name);
    dialog.file_edit->setText(file == "<dir>" ? dir.path() : file);
    test_support::BoxSeen seen;
    // Only when a refusal is expected is the next message box answered, with its title recorded in
    // seen. When no box comes, seen.title stays empty and matches the empty title column.
    if (!title.isEmpty())
        test_support::answer_next_box(&seen);
    // A zero-delay timer fires only once exec() below has started its event loop, so the click
    // lands on the running modal dialog.
    QTimer::singleShot(0, &dialog, [&] { dialog.button_box->button(QDialogButtonBox::Ok)->click(); });
    // This fallback ends the dialog with 42. After a refusal the dialog stays open, so 500 ms is
    // enough. On the accept path the 5 s timer should never fire, and if it does, 42 shows that Ok
    // did not accept.
    QTimer::singleShot(title.isEmpty() ? 5000 : 500, &dialog, [&] { dialog.done(42); });
    QCOMPARE(dialog.exec(), title.isEmpty() ? int(QDialog::Accepted) : 42);
    QCOMPARE(seen.title, title);
}

// get_params() trims both fields, copies the server's values and caps the batch size. Here 999999
// comes back as 500000. The connection label shows host, port and user but never the password.
void TestImportFront::request_reads_fields_and_server()
{
    ConnectionParams server;
    server.host = "db.example";
    server.port = 5433;
    server.user = "admin";
    server.password = "pw";
    CreateAndImportDialog dialog({}, server);
    dialog.name_edit->setText(QStringLiteral("  Velk_New  "));
    dialog.file_edit->setText(QStringLiteral(" /tmp/p.zip "));
    dialog.clear_ts_cb->setChecked(true);
    dialog.batch_spin->setValue(999999);
    const ImportRequest r = dialog.get_params();
    QCOMPARE(r.database_name, QStringLiteral("Velk_New"));
    QCOMPARE(r.zip_file, QStringLiteral("/tmp/p.zip"));
    QVERIFY(!r.clear_config);
    QVERIFY(r.clear_ts);
    QCOMPARE(r.batch_size, 500000);
    QCOMPARE(r.host, std::string("db.example"));
    QCOMPARE(r.port, 5433);
    QCOMPARE(r.user, std::string("admin"));
    QCOMPARE(r.password, std::string("pw"));
    bool shown = false;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        QVERIFY(!label->text().contains(QStringLiteral("pw")));
        shown = shown || label->text() == QStringLiteral("连接: db.example:5433 admin");
    }
    QVERIFY(shown);

    // With no server given, the request falls back to port 22400, an empty password and a batch
    // size of 50000.
    CreateAndImportDialog defaults({}, std::nullopt);
    QCOMPARE(defaults.get_params().port, 22400);
    QCOMPARE(defaults.get_params().password, std::string());
    QCOMPARE(defaults.get_params().batch_size, 50000);
}

// The host and user values hold percent sequences that a chained argument substitution would
// replace. The expected line carries them unchanged.
void TestImportFront::server_line_keeps_values_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("line");
    QTest::newRow("IPv6 zone") << "fe80::1%2" << "postgres" << QStringLiteral("连接: fe80::1%2:5433 postgres");
    QTest::newRow("markers in both") << "h%3" << "u%1%2" << QStringLiteral("连接: h%3:5433 u%1%2");
    QTest::newRow("plain") << "db.example" << "admin" << QStringLiteral("连接: db.example:5433 admin");
}

void TestImportFront::server_line_keeps_values()
{
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QString, line);
    ConnectionParams server;
    server.host = host.toStdString();
    server.port = 5433;
    server.user = user.toStdString();
    CreateAndImportDialog dialog({}, server);
    QStringList texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        texts << label->text();
    // On failure, the message lists every label's text joined by '|'.
    QVERIFY2(texts.contains(line), qPrintable(texts.join(QLatin1Char('|'))));
}

// The summary shows only the file name, not the folder, and a maximum of 0 makes the bar a busy
// indicator. The stage "other" and a document without "stage" add no line to the log. Close stays
// disabled until "completed", which sets the bar to 100 of 100. An error that arrives after
// completion is still appended.
void TestImportFront::stages_drive_window()
{
    ImportRequest r;
    r.database_name = QStringLiteral("velk_n");
    r.zip_file = QStringLiteral("/a/b/pack.zip");
    ImportProgressDialog w(r);
    QCOMPARE(w.windowTitle(), QStringLiteral("导入进度 - velk_n"));
    QCOMPARE(w.summary->text(), QStringLiteral("数据库: velk_n\n文件: pack.zip"));
    QCOMPARE(w.progress->maximum(), 0);
    for (const char* stage : {"creating_db", "validating_package", "other", "connecting_new_db", "importing"})
        emit w.stage_signal(Json{{"stage", stage}});
    emit w.stage_signal(Json{{"no_stage", 1}});
    QVERIFY(!w.close_btn->isEnabled());
    emit w.stage_signal(Json{{"stage", "completed"}});
    QCOMPARE(w.progress->maximum(), 100);
    QCOMPARE(w.progress->value(), 100);
    QVERIFY(w.close_btn->isEnabled());
    emit w.error_signal(QStringLiteral("late"));
    QCOMPARE(w.detail->toPlainText().split('\n'),
             QStringList({"创建数据库...", "验证导出包...", "连接新数据库...", "开始导入数据...", "导入完成",
                          "错误: late"}));
}

// write() returns a count of characters, not bytes: five Han characters and a line feed give 6,
// and "part" gives 4. Text is held back until a line feed arrives. Lines that are empty or hold
// only whitespace, including the ideographic space, are dropped. Leading indentation and a
// trailing carriage return are kept. "rest" is only emitted when the writer is destroyed at the
// end of the inner block.
void TestImportFront::writer_cuts_lines()
{
    std::vector<std::string> got;
    {
        EmitWriter w([&](const std::string& line) { got.push_back(line); });
        QCOMPARE(w.write("part"), std::size_t(4));
        QVERIFY(got.empty());
        w.write(" one\n\ntwo\n");
        w.write(" \t\u3000\n  indented\r\n");
        QCOMPARE(w.write(""), std::size_t(0));
        QCOMPARE(w.write("五个汉字啊\n"), std::size_t(6));
        w.write("   ");
        // This flush sends the held "   ", which is dropped as blank. The second flush finds
        // nothing held and emits nothing.
        w.flush();
        w.flush();
        w.write("rest");
    }
    QCOMPARE(got, (std::vector<std::string>{"part one", "two", "  indented\r", "五个汉字啊", "rest"}));
}

QTEST_MAIN(TestImportFront)
#include "test_import_front.moc"
