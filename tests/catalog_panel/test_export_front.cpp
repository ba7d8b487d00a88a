// The export dialog's checks and request, and the progress window's reading of events.
#include "export_dialog.h"
#include "export_progress.h"
#include "modal_helpers.h"

#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

using Json = nlohmann::ordered_json;

// Each slot builds its own dialog or window, so no state carries from one test to the next.
class TestExportFront : public QObject {
    Q_OBJECT
private slots:
    void defaults_give_seven_days_and_default_folder();
    void time_order_is_checked();
    void fields_are_trimmed_and_named_safely();
    void sanitize_name_data();
    void sanitize_name();
    void chunk_bar_arithmetic();
    void events_drive_log_and_bar();
    void failures_end_the_run();
    void folder_field_lines_up_with_the_others();
};

void TestExportFront::defaults_give_seven_days_and_default_folder()
{
    // before and after bracket the construction, since the default end is the moment the dialog is
    // built, within a second either way.
    const QDateTime before = QDateTime::currentDateTime();
    ExportDatabaseDialog dialog(QStringLiteral("velk_x"));
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("导出数据库 - velk_x"));
    const ExportRequest r = dialog.get_params();
    QVERIFY(r.end >= before.addSecs(-1) && r.end <= after.addSecs(1));
    // The default start lies seven calendar days before the end, at the same clock time.
    QCOMPARE(r.start.date(), r.end.date().addDays(-7));
    QCOMPARE(r.start.time(), r.end.time());
    QCOMPARE(r.output_dir, QStringLiteral("velk_complete_exports"));
    QVERIFY(!r.export_name);
}

void TestExportFront::folder_field_lines_up_with_the_others()
{
    ExportDatabaseDialog dialog(QStringLiteral("velk_x"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Compares the left edges in dialog coordinates. The dialog must be shown and exposed first,
    // so that the layout has placed the fields.
    QCOMPARE(dialog.output_edit->mapTo(&dialog, QPoint()).x(), dialog.name_edit->mapTo(&dialog, QPoint()).x());
}

void TestExportFront::time_order_is_checked()
{
    ExportDatabaseDialog dialog(QStringLiteral("velk_x"));
    const QDateTime at(QDate(2025, 3, 1), QTime(10, 0));
    // An end equal to the start is refused as well as an earlier one, so the end must be strictly
    // later.
    for (const QDateTime& end : {at, at.addSecs(-60)}) {
        dialog.start_edit->setDateTime(at);
        dialog.end_edit->setDateTime(end);
        test_support::BoxSeen seen;
        test_support::answer_next_box(&seen);
        // Queued with a zero delay so the click runs inside exec's event loop. The refusal box it
        // opens is answered by answer_next_box.
        QTimer::singleShot(0, &dialog, [&] { dialog.buttons->button(QDialogButtonBox::Ok)->click(); });
        // The refusal keeps the dialog open: close it after the box was answered.
        QTimer::singleShot(500, &dialog, [&] { dialog.done(42); });
        QCOMPARE(dialog.exec(), 42);
        QCOMPARE(seen.title, QStringLiteral("时间范围错误"));
        QCOMPARE(seen.text, QStringLiteral("结束时间必须晚于开始时间"));
    }
    // One second after the start is enough for the dialog to accept and end exec.
    dialog.end_edit->setDateTime(at.addSecs(1));
    QTimer::singleShot(0, &dialog, [&] { dialog.buttons->button(QDialogButtonBox::Ok)->click(); });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
}

void TestExportFront::fields_are_trimmed_and_named_safely()
{
    ExportDatabaseDialog dialog(QStringLiteral("velk_x"));
    dialog.output_edit->setText(QStringLiteral("  /tmp/out dir  "));
    dialog.name_edit->setText(QStringLiteral("   "));
    QCOMPARE(dialog.get_params().output_dir, QStringLiteral("/tmp/out dir"));
    QVERIFY(!dialog.get_params().export_name);
    dialog.output_edit->setText(QStringLiteral(" \t "));
    // " ../a b " is trimmed to "../a b", and the slash and the space become underscores, giving
    // ".._a_b". The dots stay.
    dialog.name_edit->setText(QStringLiteral(" ../a b "));
    // A folder made only of blanks falls back to the default folder.
    QCOMPARE(dialog.get_params().output_dir, QStringLiteral("velk_complete_exports"));
    QCOMPARE(*dialog.get_params().export_name, QStringLiteral(".._a_b"));
}

void TestExportFront::sanitize_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");  // "<none>" for none
    QTest::newRow("spaces and tabs") << QStringLiteral("my  export\tfile") << QStringLiteral("my_export_file");
    // The ideographic space and the no-break space count as blanks, and the whole run of them
    // becomes one underscore.
    QTest::newRow("unicode spaces") << QStringLiteral("a\u3000\u00a0b") << QStringLiteral("a_b");
    QTest::newRow("path characters") << QStringLiteral("a/b\\c:d") << QStringLiteral("a_b_c_d");
    QTest::newRow("all forbidden") << QStringLiteral("<>:\"/\\|?*'") << QStringLiteral("<none>");
    // Runs of underscores collapse to one, and underscores at either end are dropped.
    QTest::newRow("underscore ends") << QStringLiteral("__x__y__") << QStringLiteral("x_y");
    QTest::newRow("dots and letters stay") << QStringLiteral(".导出.v1.") << QStringLiteral(".导出.v1.");
}

void TestExportFront::sanitize_name()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // Static, so it is checked without building a dialog.
    const std::optional<QString> got = ExportDatabaseDialog::_sanitize_name(name);
    QCOMPARE(got.value_or(QStringLiteral("<none>")), expected);
}

void TestExportFront::chunk_bar_arithmetic()
{
    // Each case pairs chunk counts with the expected bar. For example, 1 of 4 gives 5 + 90 × 0.25
    // = 27.5, cut to 27. A full run stops at 95, leaving the rest for completion, and a zero total
    // keeps 5.
    const struct {
        long long completed, total;
        int bar;
    } cases[] = {{7, 10, 67}, {13, 45, 30}, {1, 3, 35}, {2, 3, 65}, {3, 3, 95}, {1, 4, 27}, {3, 4, 72}, {4, 4, 95},
                 {2, 0, 5}};
    for (const auto& c : cases)
        QCOMPARE(ExportProgressDialog::chunk_bar_value(c.completed, c.total), c.bar);
}

void TestExportFront::events_drive_log_and_bar()
{
    ExportRequest r;
    r.start = QDateTime(QDate(2024, 3, 1), QTime(14, 5, 9));
    // The 500 ms end shows how times are printed: a fraction appears as six digits only when it is
    // not zero.
    r.end = QDateTime(QDate(2024, 3, 2), QTime(0, 0, 0, 500));
    r.output_dir = QStringLiteral("out");
    ExportProgressDialog w(QStringLiteral("velk_x"), r);
    QCOMPARE(w.summary_label->text(),
             QStringLiteral("数据库: velk_x\n时间: 2024-03-01 14:05:09 ~ 2024-03-02 00:00:00.500000\n输出: out"));
    // The bar stays at -1 until an event moves it.
    QCOMPARE(w.progress->value(), -1);
    // Each event pairs with the bar value after it. "start" leaves -1, the configuration stages
    // give 2 and 5, and chunk events place the bar by index against the prepared total. Index 3
    // jumps straight to 72, and unknown or missing stages change nothing.
    const std::pair<Json, int> steps[] = {
        {{{"stage", "start"}}, -1},
        {{{"stage", "config_export_start"}}, 2},
        {{{"stage", "config_export_done"}, {"total_records", 12}}, 5},
        {{{"stage", "chunks_prepared"}, {"total_chunks", 4}}, 5},
        {{{"stage", "chunk_exported"}, {"index", 1}, {"chunk_name", "_hyper_1_1_chunk"}, {"rows", 10},
          {"compressed_size_bytes", 1048576}}, 27},
        {{{"stage", "chunk_exported"}, {"index", 3}, {"chunk_name", "c3"}, {"rows", 2},
          {"compressed_size_bytes", 1536}}, 72},
        {{{"stage", "other"}}, 72},
        {{{"no_stage", 1}}, 72},
        {{{"stage", "chunk_exported"}, {"index", 4}, {"chunk_name", "c4"}, {"rows", 1},
          {"compressed_size_bytes", 1234173}}, 95},
        {{{"stage", "metadata_written"}}, 95},
    };
    for (const auto& [event, bar] : steps) {
        emit w.progress_signal(event);
        QCOMPARE(w.progress->value(), bar);
    }
    // The close button stays disabled while the run is under way.
    QVERIFY(!w.close_btn->isEnabled());
    // A completed stage followed by a success summary brings the bar to 100 and enables closing.
    emit w.progress_signal(Json{{"stage", "completed"}});
    emit w.finished_signal(Json{{"status", "success"}, {"final_zip_path", "out/p.zip"}});
    emit w.append_signal(QStringLiteral("导出连接已关闭"));
    QCOMPARE(w.progress->value(), 100);
    QVERIFY(w.close_btn->isEnabled());
    // Sizes are in MB to two decimals: 1048576 bytes give 1.0MB, 1536 give 0.0MB and 1234173 give
    // 1.18MB. Unknown stages add no line.
    QCOMPARE(w.detail->toPlainText().split('\n'),
             QStringList({"开始导出...", "导出配置表...", "配置表完成, 记录: 12", "准备导出 4 个chunks",
                          "[1/4] chunk _hyper_1_1_chunk 行: 10 大小: 1.0MB", "[3/4] chunk c3 行: 2 大小: 0.0MB",
                          "[4/4] chunk c4 行: 1 大小: 1.18MB", "元数据写入完成", "导出完成", "成功: out/p.zip",
                          "导出连接已关闭"}));
}

void TestExportFront::failures_end_the_run()
{
    ExportRequest r;
    r.output_dir = QStringLiteral("out");
    {
        // A configuration failure: the bar stays where it was and says so, the summary ends the run.
        ExportProgressDialog w(QStringLiteral("velk_x"), r);
        emit w.progress_signal(Json{{"stage", "config_export_start"}});
        // The summary's zip path is not logged as a success, because the status is error.
        emit w.finished_signal(Json{{"status", "error"}, {"message", "boom"}, {"final_zip_path", "x.zip"}});
        QCOMPARE(w.progress->value(), 2);
        QCOMPARE(w.progress->text(), QStringLiteral("导出失败"));
        QVERIFY(w.close_btn->isEnabled());
        QVERIFY(w.detail->toPlainText().endsWith(QStringLiteral("失败: boom")));
    }
    {
        ExportProgressDialog w(QStringLiteral("velk_x"), r);
        // Zero chunks move the bar straight to 90.
        emit w.progress_signal(Json{{"stage", "chunks_prepared"}, {"total_chunks", 0}});
        QCOMPARE(w.progress->value(), 90);
        emit w.progress_signal(Json{{"stage", "error"}, {"message", "disk full"}});
        // An empty summary logs "失败: None", since it carries no message. The thread error adds one
        // more line, and the failed run leaves the bar at 90.
        emit w.finished_signal(Json::object());
        emit w.error_signal(QStringLiteral("lost"));
        // Never full as on success.
        QCOMPARE(w.progress->value(), 90);
        QCOMPARE(w.progress->text(), QStringLiteral("导出失败"));
        QVERIFY(w.close_btn->isEnabled());
        QCOMPARE(w.detail->toPlainText().split('\n'),
                 QStringList({"准备导出 0 个chunks", "错误: disk full", "失败: None", "导出线程异常: lost"}));
    }
}

QTEST_MAIN(TestExportFront)
#include "test_export_front.moc"
