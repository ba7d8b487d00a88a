// The tags table's changes on a real server: batch delete and restore, descriptions.
#include "tags_fixture.h"

#include "base_kit/json_text.h"
#include "console_capture.h"
#include "modal_helpers.h"
#include "modal_runner/modal_runner.h"
#include "server_params.h"
#include "test_server.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>

using nlohmann::ordered_json;
using namespace tags_test;

namespace {

using test_support::server_params;

// Answers the next question with Yes or No, then records the box that follows a Yes.
void answer_question(bool yes, test_support::BoxSeen* question, test_support::BoxSeen* after)
{
    // Pointers are captured by value so the callback can fill the caller's records when the box
    // opens later. The follow-up box is registered before Yes is clicked, because that box opens
    // from inside the click.
    test_support::on_next_modal([=](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // On failure QVERIFY returns from the callback, so no button is clicked.
        QVERIFY(box);
        question->title = box->windowTitle();
        question->text = box->text();
        if (yes) {
            test_support::answer_next_box(after);
            box->button(QMessageBox::Yes)->click();
        } else {
            box->button(QMessageBox::No)->click();
        }
    });
}

}  // namespace

class TestTagsDatabase : public QObject {
    Q_OBJECT

    std::unique_ptr<test_support::ScratchDatabase> db;
    // A separate connection for reading the table, independent of any connection the widget holds.
    test_support::PgConnPtr check;

    std::string deleted_flags()
    {
        std::string flags;
        for (const auto& row : test_support::query(check.get(), "SELECT is_deleted FROM tags ORDER BY tag_id"))
            flags += row[0];
        return flags;
    }
    std::string description_of(int tag_id)
    {
        // For a NULL description this gives an empty string, as the test at the end relies on.
        return test_support::query(check.get(), "SELECT description::text FROM tags WHERE tag_id = $1",
                                   {std::to_string(tag_id)})[0][0];
    }
    int other_backends()
    {
        // Counts client connections to this database other than check's own. Zero shows the widget
        // closed any connection it opened.
        return std::stoi(test_support::query(check.get(),
                                             "SELECT count(*) FROM pg_stat_activity "
                                             "WHERE datname = current_database() AND backend_type = 'client backend' "
                                             "AND pid <> pg_backend_pid()")[0][0]);
    }
    std::shared_ptr<PostgreSQLConnection> connected()
    {
        auto connection = std::make_shared<PostgreSQLConnection>(server_params(db->name()));
        connection->connect();
        return connection;
    }

private slots:
    void init()
    {
        db = std::make_unique<test_support::ScratchDatabase>("label_sheet");
        check = test_support::open_connection(db->name());
        // Tags 1 and 2 are live and 3 is already deleted; only tag 2 has a description.
        test_support::query(check.get(),
                            "INSERT INTO tags(tag_id, tag_name, description, is_deleted) VALUES "
                            "(1, 'a', NULL, false), (2, 'b', '{\"desc\": \"x\"}', false), (3, 'c', NULL, true)");
    }
    void cleanup()
    {
        check.reset();
        // check is released before db, the reverse of the order init opens them.
        db.reset();
    }

    void batch_delete_and_restore()
    {
        LabelSheetWidget widget(tag_headers());
        widget.set_shared_connection(connected());
        QSignalSpy refresh(&widget, &LabelSheetWidget::refresh_requested);
        test_support::ConsoleCapture console;
        test_support::BoxSeen question, done;

        answer_question(true, &question, &done);
        // The question and result boxes count all four ids as passed, duplicate and missing id
        // included. The console reports 2 rows because only tags 1 and 3 exist, and tag 3 still
        // counts although it was already deleted.
        widget.batch_logical_delete({1, 3, 3, 99});
        QCOMPARE(question.title, QStringLiteral("确认删除"));
        QCOMPARE(question.text, QStringLiteral("确定要逻辑删除 4 个选中的标签吗？\n\n"
                                               "这将把 is_deleted 字段设置为 True，标签数据仍会保留。"));
        QCOMPARE(done.title, QStringLiteral("删除成功"));
        QCOMPARE(done.text, QStringLiteral("已成功标记删除 4 个标签"));
        QCOMPARE(deleted_flags(), std::string("tft"));
        QCOMPARE(refresh.count(), 1);
        QVERIFY(console.text().find("✓ delete 操作完成，影响了 2 行，标签ID: [1, 3, 3, 99]\n") != std::string::npos);

        answer_question(true, &question, &done);
        // Tag 2 was never deleted yet still counts, so the affected count is 2.
        widget.batch_logical_restore({3, 2});
        QCOMPARE(done.title, QStringLiteral("恢复成功"));
        QCOMPARE(done.text, QStringLiteral("已成功恢复 2 个标签"));
        QCOMPARE(deleted_flags(), std::string("tff"));
        QCOMPARE(refresh.count(), 2);
        QVERIFY(console.text().find("✓ restore 操作完成，影响了 2 行，标签ID: [3, 2]\n") != std::string::npos);

        console.clear();
        // Answering No must change nothing, print nothing and skip the reload.
        answer_question(false, &question, &done);
        widget.batch_logical_delete({2});
        QCOMPARE(deleted_flags(), std::string("tff"));
        QCOMPARE(console.text(), std::string());
        QCOMPARE(refresh.count(), 2);

        test_support::BoxSeen notice;
        // An empty list shows only a notice, with no question first, so a plain box answer is
        // registered.
        test_support::answer_next_box(&notice);
        widget.batch_logical_restore({});
        QCOMPARE(notice.text, QStringLiteral("没有选中要恢复的标签"));
    }

    void operations_without_dialogs()
    {
        LabelSheetWidget widget(tag_headers());
        widget.set_shared_connection(connected());
        test_support::ConsoleCapture console;
        // The signal is handled before emit returns, so the effects can be checked on the next
        // line; an unknown operation only prints a failure.
        emit widget.tags_operation_requested(QStringLiteral("remove"), {1, 2});
        QVERIFY(console.text().find("标签操作失败: 未知操作类型: remove\n") != std::string::npos);
        QCOMPARE(deleted_flags(), std::string("fft"));
        // An empty id list still runs and reports 0 rows.
        emit widget.tags_operation_requested(QStringLiteral("delete"), {});
        QVERIFY(console.text().find("✓ delete 操作完成，影响了 0 行，标签ID: []\n") != std::string::npos);
        // Duplicate ids match one row, and the return value is that affected count.
        QCOMPARE(widget.execute_tags_operation(QStringLiteral("delete"), {2, 2}), 1LL);
        QCOMPARE(deleted_flags(), std::string("ftt"));
    }

    // A connection of its own is opened only for one operation and closed after it,
    // also when the operation fails; the closed shared connection is left alone.
    void own_connection_is_closed_after_use()
    {
        LabelSheetWidget widget(tag_headers());
        auto shared = connected();
        // The shared connection is closed, so the operation must open its own from the parameters
        // below.
        shared->disconnect();
        widget.set_shared_connection(shared);
        widget.set_connection_params(server_params(db->name()));
        QCOMPARE(widget.execute_tags_operation(QStringLiteral("delete"), {1}), 1LL);
        QCOMPARE(deleted_flags(), std::string("tft"));
        // Polled, because the server may take a moment to drop a backend after the client closes
        // it.
        QTRY_COMPARE(other_backends(), 0);
        // An unknown operation throws base_kit::Error, and the poll after it shows the connection
        // opened for it was still closed.
        QVERIFY_EXCEPTION_THROWN(widget.execute_tags_operation(QStringLiteral("undo"), {1}), base_kit::Error);
        QTRY_COMPARE(other_backends(), 0);
        QVERIFY(!shared->is_connected());
    }

    void failure_box_without_connection()
    {
        LabelSheetWidget widget(tag_headers());
        QSignalSpy refresh(&widget, &LabelSheetWidget::refresh_requested);
        test_support::BoxSeen question, failure;
        answer_question(true, &question, &failure);
        widget.batch_logical_delete({1});
        QCOMPARE(failure.title, QStringLiteral("操作失败"));
        // With neither a shared connection nor parameters, the failure box reports that no
        // database connection is available, and no reload is requested.
        QCOMPARE(failure.text, QStringLiteral("删除操作失败:\n无可用的数据库连接"));
        QCOMPARE(refresh.count(), 0);
    }

    // Saving Chinese text through the editor stores it unescaped; the table reloaded from
    // the server opens the editor on the stored description.
    void save_and_reload_description()
    {
        LabelSheetWidget widget(tag_headers());
        widget.set_shared_connection(connected());
        widget.set_connection_params(server_params(db->name()));
        QSignalSpy refresh(&widget, &LabelSheetWidget::refresh_requested);
        const QString edited = QStringLiteral("{\"desc\": \"锅炉出口温度\", \"unit\": \"℃\", \"range\": [0, 100.5]}");
        test_support::BoxSeen done;
        int refreshes_while_box_open = -1;
        test_support::on_next_modal([&](QWidget* w) {
            auto* dialog = qobject_cast<TagDescriptionEditDialog*>(w);
            QVERIFY(dialog);
            dialog->description_edit->setPlainText(edited);
            // Registered from inside the editor's callback, so it answers the box that saving
            // opens from within the editor.
            test_support::on_next_modal([&](QWidget* box) {
                refreshes_while_box_open = refresh.count();
                done.text = static_cast<QMessageBox*>(box)->text();
                box->close();
            });
            dialog->save_btn->click();
        });
        widget.edit_tag_description(2, QStringLiteral("b"), QStringLiteral("{\"desc\": \"x\"}"));
        QCOMPARE(done.text, QStringLiteral("标签 b 的描述已更新"));
        // No reload has been requested while the success box is open; the one reload checked next
        // comes after it closes.
        QCOMPARE(refreshes_while_box_open, 0);
        QCOMPARE(refresh.count(), 1);
        const std::string stored = description_of(2);
        // The stored text holds "℃" itself rather than an escape.
        QVERIFY(stored.find("℃") != std::string::npos);
        QCOMPARE(base_kit::json_loads(stored), base_kit::json_loads(edited.toStdString()));

        // Every column is cast to text so the row arrives as display texts, as the loader delivers
        // them.
        const auto row = test_support::query(
            check.get(), "SELECT tag_id::text, tag_name, description::text, is_deleted::text FROM tags WHERE tag_id = 2")[0];
        widget.set_table_data({tag_row(QString::fromStdString(row[0]), QString::fromStdString(row[1]),
                                       QString::fromStdString(row[2]), QString::fromStdString(row[3]))});
        // The table must be shown for visualRect to give a real position for the context menu.
        show(widget);
        select_rows(widget, {0});
        const std::unique_ptr<QMenu> menu = widget.build_context_menu(cell_position(widget, 0));
        QString reopened;
        test_support::on_next_modal([&reopened](QWidget* w) {
            reopened = static_cast<TagDescriptionEditDialog*>(w)->description_edit->toPlainText();
            w->close();
        });
        // The menu entry names the tag and opens the editor on that row's description cell.
        find_entry(*menu, QStringLiteral("✏️ 编辑描述 - b"))->trigger();
        QCOMPARE(base_kit::json_loads(reopened.toStdString()), base_kit::json_loads(stored));
        QVERIFY(reopened.contains(QStringLiteral("锅炉出口温度")));
    }

    // The editor opened on the cell's display text and saved unchanged stores the same value.
    void unchanged_save_keeps_every_digit_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("integer");  // shown with all its digits in the cell and the editor
        // saved is compared with the server's text after the update, so formatting the server
        // normalizes does not count as a change.
        QTest::addColumn<QString>("saved");    // the server's text after the save; empty: as before
        QTest::newRow("30 digits") << QStringLiteral("{\"n\": 123456789012345678901234567890}")
                                   << QStringLiteral("123456789012345678901234567890") << QString();
        QTest::newRow("beyond 64 bits, both signs")
            << QStringLiteral("{\"m\": [-9223372036854775809, 36893488147419103233, 1.5], \"t\": \"x\"}")
            << QStringLiteral("-9223372036854775809") << QString();
        QTest::newRow("nested") << QStringLiteral("{\"a\": {\"b\": -123456789012345678901234567890123}}")
                                << QStringLiteral("-123456789012345678901234567890123") << QString();
        // Shown as Infinity; saved as a number the server holds that reads back as Infinity.
        QTest::newRow("beyond the double range")
            << QStringLiteral("{\"x\": 1%1.5}").arg(QString(400, '0')) << QStringLiteral("Infinity")
            << QStringLiteral("{\"x\": 1%1.0}").arg(QString(309, '0'));
    }
    void unchanged_save_keeps_every_digit()
    {
        QFETCH(QString, stored);
        QFETCH(QString, integer);
        QFETCH(QString, saved);
        test_support::query(check.get(), "UPDATE tags SET description = $1::jsonb WHERE tag_id = 2",
                            {stored.toStdString()});
        // Read back instead of using stored, because the server normalizes the jsonb text it
        // returns.
        const std::string before = description_of(2);
        LabelSheetWidget widget(tag_headers());
        const auto shared = connected();
        widget.set_shared_connection(shared);
        widget.set_connection_params(server_params(db->name()));
        const QString cell = QString::fromStdString(
            shared->execute_query("SELECT description FROM tags WHERE tag_id = 2").rows[0][0]);
        QVERIFY2(cell.contains(integer), qPrintable(cell));
        QString editor_text;
        test_support::BoxSeen done;
        test_support::on_next_modal([&](QWidget* w) {
            auto* dialog = qobject_cast<TagDescriptionEditDialog*>(w);
            QVERIFY(dialog);
            editor_text = dialog->description_edit->toPlainText();
            test_support::answer_next_box(&done);
            dialog->save_btn->click();
        });
        widget.edit_tag_description(2, QStringLiteral("b"), cell);
        QCOMPARE(done.text, QStringLiteral("标签 b 的描述已更新"));
        QVERIFY2(editor_text.contains(integer), qPrintable(editor_text));
        // An empty saved means the server's text must be exactly what it was before the save.
        QCOMPARE(description_of(2), saved.isEmpty() ? before : saved.toStdString());
    }

    void description_update_outcomes()
    {
        LabelSheetWidget widget(tag_headers());
        test_support::ConsoleCapture console;

        // Without connection parameters the save is only printed.
        widget.set_shared_connection(connected());
        ordered_json record = ordered_json::object();
        record["a"] = 1;
        // With no parameters set, the update is only printed, Python style, and reported as 1 row;
        // the stored description stays NULL.
        QCOMPARE(widget.update_tag_description(1, record), 1LL);
        QVERIFY(console.text().find("⚠️ 模拟更新标签 1 的描述: {'a': 1}\n") != std::string::npos);
        QCOMPARE(description_of(1), std::string());

        widget.set_connection_params(server_params(db->name()));
        // A tag that does not exist affects 0 rows and raises nothing, while a missing record
        // throws.
        QCOMPARE(widget.update_tag_description(999, record), 0LL);
        QVERIFY(console.text().find("✓ 标签 999 描述更新完成，影响了 0 行\n") != std::string::npos);
        QVERIFY_EXCEPTION_THROWN(widget.update_tag_description(1, std::nullopt), base_kit::Error);

        // The signal saves straight to the server, with no dialog.
        emit widget.tag_description_updated(3, record);
        QCOMPARE(base_kit::json_loads(description_of(3)), record);

        // The server refuses an id beyond integer: the failure box, no reload.
        QSignalSpy refresh(&widget, &LabelSheetWidget::refresh_requested);
        test_support::BoxSeen failure;
        test_support::on_next_modal([&failure](QWidget* w) {
            test_support::answer_next_box(&failure);
            static_cast<TagDescriptionEditDialog*>(w)->save_btn->click();
        });
        // 1099511627776 is 2^40, above the integer column's range, so the server's refusal must
        // reach both the failure box and the console.
        widget.edit_tag_description(1099511627776LL, QStringLiteral("big"));
        QCOMPARE(failure.title, QStringLiteral("更新失败"));
        QVERIFY(failure.text.startsWith(QStringLiteral("更新描述失败:\n")));
        QVERIFY(failure.text.contains(QStringLiteral("1099511627776")));
        QVERIFY(console.text().find("数据库操作失败: ") != std::string::npos);
        QCOMPARE(refresh.count(), 0);
    }
};

QTEST_MAIN(TestTagsDatabase)
#include "test_tags_database.moc"
