// Create, delete and reset from the main window, end to end on the server.
#include "console_capture.h"
#include "delete_database_dialog.h"
#include "modal_script.h"
#include "silent_proxy.h"
#include "window_fixture.h"

#include "catalog_panel/catalog_panel.h"
#include "conn_kit/postgresql_connection.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using desk_test::BoxSeen;
using desk_test::ModalScript;
using test_support::ConsoleCapture;
using test_support::ScratchDatabase;

namespace {

// Matches a row equal to the name or ending in a blank followed by it: for "db1", both "db1" and
// "x db1" match but "xdb1" does not.
bool panel_lists(const DeskShellWindow& window, const std::string& name)
{
    const QString wanted = QString::fromStdString(name);
    for (const QString& row : window.catalog_panel->get_existing_database_names())
        if (row == wanted || row.endsWith(" " + wanted))
            return true;
    return false;
}

// Types the word into the dialog, presses its destructive button and reports
// what the dialog showed as the other connections.
std::function<void(DeleteDatabaseDialog*)> confirm_with(const QString& word, QString* connections_seen)
{
    // Reads the connection list before clicking, because the click moves the operation on to the
    // final question.
    return [word, connections_seen](DeleteDatabaseDialog* dialog) {
        *connections_seen = dialog->connection_text->toPlainText();
        dialog->confirm_edit->setText(word);
        dialog->button_box->button(QDialogButtonBox::Ok)->click();
    };
}

// Opens its own session on the database and returns one row per policy install record, each
// holding a database name.
std::vector<std::vector<std::string>> policy_log(const std::string& database)
{
    auto conn = test_support::open_connection(database);
    return test_support::query(conn.get(), "SELECT database_name FROM _timescaledb_internal.policy_install_log");
}

// Drops a database that a test created, also when it fails.
struct DropLater {
    std::string name;
    ~DropLater()
    {
        auto admin = test_support::open_connection("postgres");
        // FORCE ends sessions still open on the database, and IF EXISTS covers runs where it was
        // never created; the name goes between double quotes as it is.
        test_support::query(admin.get(), "DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
    }
};

}  // namespace

class TestDeskShellAdmin : public QObject {
    Q_OBJECT
private slots:
    // Creates a database, then asks for the same name again to reach the failure path.
    void create_then_create_again()
    {
        ScratchDatabase current("ds_cr_cur");
        // The window works on the current database, and the created one must not replace it.
        auto window = desk_test::make_window({current.name()});
        // A name that no database has yet; it is dropped when the test ends, pass or fail.
        const DropLater made{desk_test::unused_name("new")};
        const QString name = QString::fromStdString(made.name);

        BoxSeen success;
        ModalScript script;
        script.box(&success);
        // Started before the request, because the success box blocks inside
        // on_create_database_requested.
        script.start();
        ConsoleCapture console;
        window->on_create_database_requested(name);
        QVERIFY(script.finished());
        QCOMPARE(success.title, QString("成功"));
        QCOMPARE(success.text, "数据库 '" + name + "' 创建成功！");
        QVERIFY(desk_test::database_exists(made.name));
        // Exactly one install record, naming the new database, so policies were installed once
        // during creation.
        QCOMPARE(policy_log(made.name), (std::vector<std::vector<std::string>>{{made.name}}));
        QVERIFY(panel_lists(*window, made.name));
        QCOMPARE(window->status_loading_label->text(), QString("数据库创建完成"));
        QCOMPARE(window->pg_connection->database(), current.name());  // the new one is not chosen
        QVERIFY(console.lines().contains("✓ 数据库 " + name + " 创建成功"));
        QVERIFY(console.lines().contains("✓ 管理员连接已关闭"));
        // The success status clears on its own within 4 s.
        QTRY_COMPARE_WITH_TIMEOUT(window->status_loading_label->text(), QString(), 4000);

        BoxSeen failure;
        ModalScript again;
        again.box(&failure);
        again.start();
        // Creating the same name again fails and is reported in a box.
        window->on_create_database_requested(name);
        QVERIFY(again.finished());
        QCOMPARE(failure.title, QString("创建失败"));
        QVERIFY2(failure.text.startsWith("创建数据库时出错:\n\n创建数据库失败: "), qPrintable(failure.text));
        QCOMPARE(window->status_loading_label->text(), QString("数据库创建失败"));
        // The failure status is still there after 3.5 s and must be gone within a further 2.5 s.
        QTest::qWait(3500);
        QCOMPARE(window->status_loading_label->text(), QString("数据库创建失败"));
        QTRY_COMPARE_WITH_TIMEOUT(window->status_loading_label->text(), QString(), 2500);
    }

    // The window's own refresh after a change says so in a box when it fails;
    // the list keeps its rows.
    void failed_refresh_shows_box()
    {
        ScratchDatabase current("ds_rf_cur");
        // Set before the window is built, and removed once the refresh returns.
        qputenv("VELK_DEAD_PEER_TIMEOUT_MS", "2000");
        // The window reaches the server only through this proxy, so go_dead cuts it off after the
        // first loads.
        test_support::SilentProxy proxy(desk_test::server_params().port);
        ConnectionParams params = desk_test::server_params();
        params.port = proxy.port();
        desk_test::WindowPtr window(new DeskShellWindow(params, {current.name()}));
        QTRY_VERIFY_WITH_TIMEOUT(desk_test::loads_done(*window), 10000);
        // The rows as listed while the server was reachable; the failed refresh must leave exactly
        // these.
        const QStringList rows = window->catalog_panel->get_existing_database_names();
        proxy.go_dead();

        BoxSeen seen;
        ModalScript script;
        script.box(&seen);
        script.start();
        ConsoleCapture console;
        // Blocks until the script has answered the failure box.
        window->refresh_database_list();
        qunsetenv("VELK_DEAD_PEER_TIMEOUT_MS");
        QVERIFY(script.finished());
        QCOMPARE(seen.title, QString("刷新失败"));
        QVERIFY2(seen.text.startsWith("刷新数据库列表失败:\n\n数据库连接失败: "), qPrintable(seen.text));
        QVERIFY(console.lines().first().startsWith("✗ 刷新数据库列表失败: 数据库连接失败: "));
        QCOMPARE(window->catalog_panel->get_existing_database_names(), rows);
    }

    // The database in use is refused for both operations; nothing else happens.
    void current_database_refused_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("verb");
        QTest::newRow("delete") << false << "无法删除" << "删除";
        QTest::newRow("reset") << true << "无法重置" << "重置";
    }
    void current_database_refused()
    {
        QFETCH(bool, reset);
        QFETCH(QString, title);
        QFETCH(QString, verb);
        ScratchDatabase current("ds_refuse");
        auto window = desk_test::make_window({current.name()});
        const QString name = QString::fromStdString(current.name());
        // The status text is set only after the window's loading has finished, so the final check
        // shows whether the refusal changed it.
        QTRY_VERIFY(desk_test::loads_done(*window));
        QTest::qWait(100);
        window->update_global_status("tab text");

        BoxSeen refusal;
        ModalScript script;
        script.box(&refusal);
        script.start();
        ConsoleCapture console;
        // The refusal comes before any dialog opens, so the warning box is the only modal window.
        if (reset)
            window->on_reset_database_requested(name);
        else
            window->on_delete_database_requested(name);
        QVERIFY(script.finished());
        QCOMPARE(refusal.icon, QMessageBox::Warning);
        QCOMPARE(refusal.title, title);
        QCOMPARE(refusal.text, "无法" + verb + "当前正在使用的数据库 '" + name + "'。\n请先切换到其他数据库后再进行" +
                                   verb + "操作。");
        // Only the preparation line is logged; no connection or deletion step starts.
        QCOMPARE(console.lines(), QStringList{"准备" + verb + "数据库: " + name});
        QVERIFY(desk_test::database_exists(current.name()));
        QCOMPARE(window->status_loading_label->text(), QString("tab text"));
    }

    void delete_ends_other_sessions()
    {
        ScratchDatabase current("ds_del_cur"), doomed("ds_del");
        auto window = desk_test::make_window({current.name(), doomed.name()});
        // A session on the doomed database that the deletion must end.
        auto other = test_support::open_connection(doomed.name());
        const QString name = QString::fromStdString(doomed.name());

        QString connections;
        BoxSeen question, done;
        ModalScript script;
        // Three modal windows in order: the dialog itself, the final question answered Yes, then
        // the success box.
        script.then<DeleteDatabaseDialog>(confirm_with("DELETE", &connections))
            .box(&question, QMessageBox::Yes)
            .box(&done);
        script.start();
        ConsoleCapture console;
        window->on_delete_database_requested(name);
        QVERIFY(script.finished());

        QVERIFY2(connections.startsWith("发现 1 个活跃连接：\n\n1. PID: "), qPrintable(connections));
        QCOMPARE(question.title, QString("最终确认"));
        QCOMPARE(question.text, "确定要删除数据库 '" + name +
                                    "' 吗？\n此操作将断开 1 个连接并永久删除数据库。\n\n所有数据将永久丢失！\n\n这个操作不可撤销！");
        QCOMPARE(done.title, QString("删除成功"));
        QCOMPARE(done.text, "数据库 '" + name + "' 已成功删除！");
        QVERIFY(!desk_test::database_exists(doomed.name()));
        // The ended session can no longer run a query.
        QVERIFY(!test_support::error_of(other.get(), "SELECT 1").empty());

        const QStringList lines = console.lines();
        // Must not be the first line; mid(first + 2, 4) skips the line right after it and compares
        // the four that follow, in order.
        const int first = lines.indexOf("已断开 1 个连接");
        QVERIFY(first > 0);
        QCOMPARE(lines.mid(first + 2, 4),
                 (QStringList{"✓ 数据库 '" + name + "' 删除成功", "✓ 数据库 " + name + " 删除成功",
                              "✓ 删除对话框中的数据库连接已关闭", "数据库 " + name + " 删除操作完成"}));
        QVERIFY(!panel_lists(*window, doomed.name()));
        QVERIFY(panel_lists(*window, current.name()));
        QCOMPARE(window->status_loading_label->text(), QString("数据库删除完成"));
        QCOMPARE(window->pg_connection->database(), current.name());
        // The window stays on the current database and remains connected.
        QVERIFY(window->pg_connection->is_connected());
    }

    void reset_recreates_from_template_data()
    {
        QTest::addColumn<bool>("policies_fail");
        QTest::newRow("policies installed") << false;
        QTest::newRow("policy installation fails") << true;
    }
    void reset_recreates_from_template()
    {
        QFETCH(bool, policies_fail);
        ScratchDatabase current("ds_rs_cur"), target("ds_rs");
        auto window = desk_test::make_window({current.name(), target.name()});
        {
            // The block closes this session before the reset, so the dialog finds no other
            // connections.
            auto conn = test_support::open_connection(target.name());
            test_support::query(conn.get(), "CREATE TABLE own_data (x int)");
        }
        const QString name = QString::fromStdString(target.name());
        if (policies_fail)
            qputenv("PGOPTIONS", QByteArray("-c velk.fail=install_policies:") + target.name().c_str());

        QString connections;
        BoxSeen question, done;
        ModalScript script;
        script.then<DeleteDatabaseDialog>(confirm_with("RESET", &connections))
            .box(&question, QMessageBox::Yes)
            .box(&done);
        script.start();
        ConsoleCapture console;
        window->on_reset_database_requested(name);
        // Removed right after the call, so later sessions in this process start without the
        // option.
        qunsetenv("PGOPTIONS");
        QVERIFY(script.finished());

        QCOMPARE(connections, QString("当前没有活跃连接"));
        QVERIFY(question.text.contains("此操作将断开 0 个连接"));
        QVERIFY(question.text.contains("重置操作将删除当前数据库并从模板重新创建。"));
        QCOMPARE(done.title, QString("重置完成"));
        QCOMPARE(done.text, "数据库 '" + name + "' 已成功重置！\n\n数据库已恢复到初始状态。");
        QVERIFY(desk_test::database_exists(target.name()));
        auto conn = test_support::open_connection(target.name());
        // The table created before the reset is gone while tsdata exists and is empty: the
        // database was recreated from the template.
        QVERIFY(test_support::query(conn.get(), "SELECT 1 FROM pg_class WHERE relname = 'own_data'").empty());
        QCOMPARE(test_support::query(conn.get(), "SELECT count(*) FROM tsdata"),
                 (std::vector<std::vector<std::string>>{{"0"}}));
        // One install record normally and none when installation failed; the reset completes in
        // both cases.
        QCOMPARE(policy_log(target.name()).size(), std::size_t(policies_fail ? 0 : 1));
        QCOMPARE(console.starting("注意: 在 '" + name + "' 上执行 install_policies() 失败: ").size(),
                 policies_fail ? 1 : 0);
        QVERIFY(console.lines().contains("数据库 " + name + " 重置操作完成"));
        QVERIFY(panel_lists(*window, target.name()));
        QCOMPARE(window->status_loading_label->text(), QString("数据库重置完成"));
    }

    void cancelled_dialog_changes_nothing()
    {
        ScratchDatabase current("ds_cn_cur"), kept("ds_cn");
        auto window = desk_test::make_window({current.name(), kept.name()});
        const QString name = QString::fromStdString(kept.name());
        QTRY_VERIFY(desk_test::loads_done(*window));
        QTest::qWait(100);
        window->update_global_status("tab text");
        ModalScript script;
        // The word is typed, so Cancel is tested with the destructive button enabled.
        script.then<DeleteDatabaseDialog>([](DeleteDatabaseDialog* d) {
            d->confirm_edit->setText("DELETE");
            d->button_box->button(QDialogButtonBox::Cancel)->click();
        });
        script.start();
        ConsoleCapture console;
        window->on_delete_database_requested(name);
        QVERIFY(script.finished());
        // Only the preparation and cancellation lines are logged, and the status text set earlier
        // stays.
        QCOMPARE(console.lines(), (QStringList{"准备删除数据库: " + name, "用户取消删除数据库: " + name}));
        QVERIFY(desk_test::database_exists(kept.name()));
        QCOMPARE(window->status_loading_label->text(), QString("tab text"));
    }
};

// QTEST_MAIN builds the QApplication the windows need.
QTEST_MAIN(TestDeskShellAdmin)
#include "test_desk_shell_admin.moc"
