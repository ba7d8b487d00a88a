// Saving the retention period into the real table, and its refusals.
#include "pane_fixture.h"
#include "retention_config_widget.h"

#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

using namespace pane_deck;

namespace {

// Returns each stored row as "months/days" ordered by id, and an empty vector when the table has
// no rows; a fresh scratch database holds the single row "12/0".
std::vector<std::string> stored_period(const std::string& database)
{
    auto admin = test_support::open_connection(database);
    auto rows = test_support::query(admin.get(),
                                    "SELECT retention_months::text || '/' || retention_days::text "
                                    "FROM global_retention_config ORDER BY id");
    std::vector<std::string> periods;
    for (const auto& row : rows)
        periods.push_back(row.at(0));
    return periods;
}

}  // namespace

class TestPaneRetention : public QObject {
    Q_OBJECT
private slots:
    void save_writes_after_confirmation()
    {
        test_support::ScratchDatabase db("pane_keep");
        RetentionConfigWidget editor;
        editor.set_shared_connection(pane_connection(db.name()));
        // Counts refresh_requested, which should fire only after a successful write.
        QSignalSpy refresh(&editor, &RetentionConfigWidget::refresh_requested);
        editor.months_spin->setValue(0);
        editor.days_spin->setValue(45);
        {
            // Answering No to the confirmation leaves the stored row at "12/0" and emits no
            // refresh.
            BoxRecorder boxes(QMessageBox::No);
            editor.save_policy();
            QCOMPARE(boxes.boxes.size(), 1);
            QCOMPARE(boxes.boxes[0].title, QStringLiteral("确认修改"));
            QCOMPARE(boxes.boxes[0].text,
                     QStringLiteral("确定要将数据保留策略修改为：\n0 个月 + 45 天 吗？\n\n这将触发生效并可能立即删除过期数据。"));
        }
        QCOMPARE(stored_period(db.name()), std::vector<std::string>({"12/0"}));
        QCOMPARE(refresh.size(), 0);
        {
            // A new recorder answering Yes; its two boxes are the confirmation and then the
            // success notice.
            BoxRecorder boxes(QMessageBox::Yes);
            editor.save_policy();
            QCOMPARE(boxes.boxes.size(), 2);
            QCOMPARE(boxes.boxes[1].title, QStringLiteral("成功"));
            QCOMPARE(boxes.boxes[1].text, QStringLiteral("保留策略已更新"));
        }
        QCOMPARE(stored_period(db.name()), std::vector<std::string>({"0/45"}));
        QCOMPARE(refresh.size(), 1);
    }

    void refusals_and_failures_data()
    {
        // 0 passes no connection, 1 one that is opened and then closed, 2 an open one; setup is a
        // statement run before the save, and titles lists the expected box titles in order.
        QTest::addColumn<int>("connection");  // 0 none, 1 closed, 2 open
        QTest::addColumn<int>("months");
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("last_text");
        QTest::newRow("no connection") << 0 << 3 << 0 << "" << QStringList{"错误"} << "数据库未连接";
        QTest::newRow("closed connection") << 1 << 3 << 0 << "" << QStringList{"错误"} << "数据库未连接";
        QTest::newRow("both zero") << 2 << 0 << 0 << "" << QStringList{"警告"} << "月份和天数不能同时为0";
        // The constraint accepts the existing row (0 days) but rejects 9 days, so the failure
        // happens after the confirmation is answered Yes.
        QTest::newRow("statement fails")
            << 2 << 1 << 9 << "ALTER TABLE global_retention_config ADD CONSTRAINT few_days CHECK (retention_days < 5)"
            << QStringList{"确认修改", "保存失败"}
            << "更新策略失败: 查询执行失败: new row for relation \"global_retention_config\" violates check "
               "constraint \"few_days\"";
    }

    void refusals_and_failures()
    {
        QFETCH(int, connection);
        QFETCH(int, months);
        QFETCH(int, days);
        QFETCH(QString, setup);
        QFETCH(QStringList, titles);
        QFETCH(QString, last_text);
        test_support::ScratchDatabase db("pane_keep_no");
        // The setup runs through its own admin connection, separate from the widget's.
        if (!setup.isEmpty())
            test_support::query(test_support::open_connection(db.name()).get(), setup.toStdString());
        RetentionConfigWidget editor;
        if (connection > 0) {
            editor.set_shared_connection(pane_connection(db.name()));
            // Closes the connection only after the widget holds it, so the widget sees a closed
            // connection rather than none.
            if (connection == 1)
                editor.shared_connection()->disconnect();
        }
        QSignalSpy refresh(&editor, &RetentionConfigWidget::refresh_requested);
        editor.months_spin->setValue(months);
        editor.days_spin->setValue(days);
        BoxRecorder boxes(QMessageBox::Yes);
        editor.save_policy();
        QStringList seen;
        for (const SeenBox& box : boxes.boxes)
            seen << box.title;
        QCOMPARE(seen, titles);
        // Prefix match, because the server's error may carry more detail after the constraint
        // name.
        QVERIFY2(boxes.boxes.last().text.startsWith(last_text), qPrintable(boxes.boxes.last().text));
        // No case here emits refresh or changes the stored row.
        QCOMPARE(refresh.size(), 0);
        QCOMPARE(stored_period(db.name()), std::vector<std::string>({"12/0"}));
    }

    void a_table_without_the_row_still_reports_success()
    {
        test_support::ScratchDatabase db("pane_keep_none");
        // Empties the table so no row exists for the save to change.
        test_support::query(test_support::open_connection(db.name()).get(), "DELETE FROM global_retention_config");
        RetentionConfigWidget editor;
        editor.set_shared_connection(pane_connection(db.name()));
        editor.months_spin->setValue(2);
        BoxRecorder boxes(QMessageBox::Yes);
        editor.save_policy();
        QCOMPARE(boxes.boxes.size(), 2);
        QCOMPARE(boxes.boxes[1].title, QStringLiteral("成功"));
        // The save still reports success, yet no row is added: the table stays empty.
        QVERIFY(stored_period(db.name()).empty());
    }
};

QTEST_MAIN(TestPaneRetention)
#include "test_pane_retention.moc"
