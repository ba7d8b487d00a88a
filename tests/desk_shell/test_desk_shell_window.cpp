// Start-up choice, database switch, connection monitor and close.
#include "console_capture.h"
#include "modal_script.h"
#include "window_fixture.h"

#include "catalog_panel/catalog_panel.h"
#include "conn_kit/postgresql_connection.h"
#include "pane_deck/velk_multi_table_widget.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QtTest>

using desk_test::BoxSeen;
using desk_test::ModalScript;
using test_support::ConsoleCapture;
using test_support::ScratchDatabase;

namespace {

// Builds "host:port" from the test server's parameters; for example, host localhost and port 5432
// give "localhost:5432", which is the form the status texts and console lines contain.
QString server_text()
{
    const ConnectionParams p = desk_test::server_params();
    return QString::fromStdString(p.host) + ":" + QString::number(p.port);
}

std::string backend_pid(PostgreSQLConnection& connection)
{
    // Asks the server for the process serving this connection and returns the single cell, the
    // first column of the first row, as text.
    return connection.execute_query("SELECT pg_backend_pid()::text").rows.at(0).at(0);
}

// Ends a server process and waits until it is gone.
void end_backend(const std::string& pid)
{
    // The termination runs on a separate admin connection to "postgres", so the connection being
    // ended is not the one issuing the call.
    auto admin = test_support::open_connection("postgres");
    test_support::query(admin.get(), "SELECT pg_terminate_backend($1::int)", {pid});
    // QTRY_VERIFY polls until pg_stat_activity no longer lists the pid, because
    // pg_terminate_backend only signals the process and returns before it has gone.
    QTRY_VERIFY(test_support::query(admin.get(), "SELECT 1 FROM pg_stat_activity WHERE pid = $1::int", {pid})
                    .empty());
}

}  // namespace

class TestDeskShellWindow : public QObject {
    Q_OBJECT
private slots:
    void startup_choice_data()
    {
        QTest::addColumn<QStringList>("databases");
        QTest::addColumn<QString>("chosen");
        // managed is the count of names the window reports as VELK databases after it filters the
        // list.
        QTest::addColumn<int>("managed");
        // "@" stands for the scratch database A, "#" for B.
        QTest::newRow("velk_default wherever it stands") << QStringList{"@", "postgres", "velk_default"} << "velk_default" << 2;
        // With no velk_default in the list, the first managed name in list order is taken, here A,
        // which comes after the unmanaged postgres.
        QTest::newRow("else the first managed name") << QStringList{"postgres", "@", "#"} << "@" << 2;
        // template_x is not counted, and VELK_DEFAULT, B and velk_defaultx are, giving 3;
        // velk_defaultx does not count as velk_default itself.
        QTest::newRow("prefix in any case, velk_default exact")
            << QStringList{"template_x", "VELK_DEFAULT", "#", "velk_defaultx"} << "VELK_DEFAULT" << 3;
    }
    void startup_choice()
    {
        QFETCH(QStringList, databases);
        QFETCH(QString, chosen);
        QFETCH(int, managed);
        ScratchDatabase a("ds_a"), b("ds_b");
        // "@" and "#" are replaced by the real scratch names, and every other name passes through
        // unchanged.
        auto resolve = [&](const QString& n) {
            return n == "@" ? QString::fromStdString(a.name()) : n == "#" ? QString::fromStdString(b.name()) : n;
        };
        std::vector<std::string> list;
        for (const QString& n : databases)
            list.push_back(resolve(n).toStdString());
        chosen = resolve(chosen);
        // The chosen name need not exist on the server, for example velk_default or VELK_DEFAULT;
        // existence decides whether a successful switch or the error box is expected.
        const bool exists = desk_test::database_exists(chosen.toStdString());

        BoxSeen failure;
        ModalScript script;
        // With no then step, the script only waits for a box, which appears only if the start-up
        // switch fails.
        script.box(&failure);
        script.start();
        ConsoleCapture console;
        auto window = desk_test::make_window(list);

        // Exactly one switch line is expected, and it names the chosen database.
        QCOMPARE(console.starting("正在切换到数据库: "), QStringList{"正在切换到数据库: " + chosen});
        const int server_line = console.index_of("✓ 数据库服务器连接成功: " + server_text());
        // The server line comes after the switch line, and the count line must immediately follow
        // the server line.
        QVERIFY(server_line > console.index_of("正在切换到数据库: "));
        QCOMPARE(console.lines().value(server_line + 1), QString("✓ 找到 %1 个VELK数据库").arg(managed));
        if (exists) {
            QVERIFY(!script.finished());
            QCOMPARE(QString::fromStdString(window->pg_connection->database()), chosen);
            QVERIFY(window->pg_connection->is_connected());
            QCOMPARE(window->status_database_label->text(), "当前数据库: " + server_text() + "/" + chosen);
            QCOMPARE(window->catalog_panel->current_connected_database, std::optional<QString>(chosen));
            QCOMPARE(window->multi_table_widget->shared_connection(), window->pg_connection);
            QVERIFY(window->connection_timer && window->connection_timer->isActive());
            // The monitor timer runs at 90000 ms, which is 90 s between probes.
            QCOMPARE(window->connection_timer->interval(), 90000);
        } else {
            // QTRY_VERIFY is used because the box may open only once the event loop runs.
            QTRY_VERIFY(script.finished());
            QCOMPARE(failure.title, QString("错误"));
            QVERIFY2(failure.text.startsWith("切换数据库时出错:\n\n数据库连接失败: "), qPrintable(failure.text));
            QCOMPARE(window->status_database_label->text(), QString("数据库切换失败"));
            QVERIFY(!window->pg_connection);
            // A failed start-up switch leaves neither a connection nor a monitor timer behind.
            QVERIFY(!window->connection_timer);
        }
    }

    void empty_list_chooses_nothing()
    {
        ConsoleCapture console;
        auto window = desk_test::make_window({});
        // With an empty list nothing is chosen, so the status shows only the server, and no
        // connection or timer is made.
        QCOMPARE(window->status_database_label->text(), "已连接到服务器 " + server_text());
        QCOMPARE(window->status_loading_label->text(), QString());
        QVERIFY(!window->current_database && !window->pg_connection && !window->connection_timer);
        // With no connected database, the catalog panel offers no context menu.
        QVERIFY(window->catalog_panel->build_context_menu(QPoint()) == nullptr);
        // The header line is in the interface's typeface, only larger and bold.
        QLabel* header = nullptr;
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->text().startsWith(QString::fromUtf8("🗃️ VELK 数据库管理器 ")))
                header = label;
        QVERIFY(header);
        // QFontInfo compares the families actually resolved, not the requested names, so a
        // fallback font would still match.
        QCOMPARE(QFontInfo(header->font()).family(), QFontInfo(QApplication::font()).family());
        QVERIFY(header->font().bold());
        QCOMPARE(console.lines().mid(console.lines().size() - 2),
                 (QStringList{"✓ 数据库服务器连接成功: " + server_text(), "✓ 找到 0 个VELK数据库"}));
        window->close();
        // Closing prints the exit line last even when no connection ever existed.
        QCOMPARE(console.lines().last(), QString("✓ 长连接已断开，应用程序正常退出"));
    }

    // A failed switch leaves the tabs on the connection they had, still working.
    void switch_success_and_failure()
    {
        ScratchDatabase a("ds_sw_a"), b("ds_sw_b");
        auto window = desk_test::make_window({a.name(), b.name()});
        const std::shared_ptr<PostgreSQLConnection> first = window->pg_connection;
        // QPointer becomes null once the timer object is deleted, and the test uses this to see
        // that the old timer has gone.
        QPointer<QTimer> first_timer = window->connection_timer;
        QCOMPARE(first->database(), a.name());

        const QString b_name = QString::fromStdString(b.name());
        window->on_database_selected(b_name);
        // The replaced connection is closed, but the shared_ptr held here keeps the object alive.
        QVERIFY(!first->is_connected());  // replaced: closed, still valid for its holders
        // Querying a closed connection throws base_kit::DatabaseError.
        QVERIFY_EXCEPTION_THROWN(first->execute_query("SELECT 1"), base_kit::DatabaseError);
        const std::shared_ptr<PostgreSQLConnection> second = window->pg_connection;
        QCOMPARE(second->database(), b.name());
        QCOMPARE(window->multi_table_widget->shared_connection(), second);
        QCOMPARE(window->multi_table_widget->title_label->text(), "🐈‍⬛ " + b_name);
        QCOMPARE(window->catalog_panel->current_connected_database, std::optional<QString>(b_name));
        QCOMPARE(window->status_database_label->text(), "当前数据库: " + server_text() + "/" + b_name);
        // The old timer is not gone at once, so the check polls until it is deleted.
        QTRY_VERIFY(first_timer.isNull());
        QVERIFY(window->connection_timer->isActive());
        QPointer<QTimer> second_timer = window->connection_timer;

        BoxSeen box;
        ModalScript script;
        script.box(&box);
        script.start();
        ConsoleCapture console;
        // unused_name yields a database name that is never created, so connecting to it fails.
        const QString missing = QString::fromStdString(desk_test::unused_name("missing"));
        window->on_database_selected(missing);
        // A plain QVERIFY is enough here: the box has already been handled by the time
        // on_database_selected returns.
        QVERIFY(script.finished());
        QCOMPARE(box.title, QString("错误"));
        QVERIFY2(box.text.startsWith("切换数据库时出错:\n\n数据库连接失败: "), qPrintable(box.text));
        // The failure is reported once by the step that opens the long connection and once by the
        // switch itself.
        QCOMPARE(console.starting("✗ 建立长连接失败: 数据库连接失败: ").size(), 1);
        QCOMPARE(console.starting("✗ 切换数据库失败: 数据库连接失败: ").size(), 1);
        QCOMPARE(window->status_database_label->text(), QString("数据库切换失败"));
        QCOMPARE(window->status_loading_label->text(), QString());

        // After the failure, the connection, the tabs' connection, the current database, the
        // panel, the title and the timer all still belong to B.
        QCOMPARE(window->pg_connection, second);
        QCOMPARE(window->multi_table_widget->shared_connection(), second);
        QCOMPARE(second->execute_query("SELECT current_database()").rows.at(0).at(0), b.name());
        QCOMPARE(window->current_database, std::optional<QString>(b_name));
        QCOMPARE(window->catalog_panel->current_connected_database, std::optional<QString>(b_name));
        QCOMPARE(window->multi_table_widget->title_label->text(), "🐈‍⬛ " + b_name);
        QCOMPARE(window->connection_timer, second_timer.data());
        QVERIFY(window->connection_timer->isActive());
    }

    void monitor_probes_and_reconnects()
    {
        ScratchDatabase a("ds_mon");
        auto window = desk_test::make_window({a.name()});
        const std::shared_ptr<PostgreSQLConnection> first = window->pg_connection;
        const QString name = QString::fromStdString(a.name());

        ConsoleCapture console;
        window->check_connection_status();
        const QStringList probes = console.starting("✓ 数据库连接正常");
        QCOMPARE(probes.size(), 1);
        // A probe line holds the database name in brackets, followed by a timestamp in the form
        // yyyy-MM-dd HH:mm:ss.
        QVERIFY2(QRegularExpression("^✓ 数据库连接正常 \\[" + QRegularExpression::escape(name) +
                                    "\\] \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                     .match(probes.first())
                     .hasMatch(),
                 qPrintable(probes.first()));
        QVERIFY(console.starting("⚠").isEmpty());
        QCOMPARE(window->pg_connection, first);

        // Called directly, as the timer would.
        console.clear();
        // This ends the server process behind the first connection, so the next probe finds the
        // connection broken.
        end_backend(backend_pid(*first));
        window->check_connection_status();
        // In this order; the tabs' own lines of the reload may come between.
        int at = 0;
        for (const QString& line : {QString("⚠ 检测到连接断开，尝试重新连接: "), QString("✓ 连接状态监控已启动"),
                                    "✓ 长连接已建立到数据库: " + name, QString("✓ 数据库连接已自动恢复")}) {
            // Each search starts at the previous match, so the four lines must appear in this
            // order, while other lines may fall between them.
            at = console.index_of(line, at);
            QVERIFY2(at >= 0, qPrintable(line));
        }
        const std::shared_ptr<PostgreSQLConnection> second = window->pg_connection;
        QVERIFY(second != first && second->is_connected());
        QCOMPARE(window->multi_table_widget->shared_connection(), second);
        QCOMPARE(window->status_database_label->text(), "当前数据库: " + server_text() + "/" + name);

        // Through the timer itself: the reconnection replaces the very timer
        // whose timeout it runs in.
        console.clear();
        end_backend(backend_pid(*second));
        QPointer<QTimer> ticking = window->connection_timer;
        // The timer is restarted at 20 ms so that it fires almost at once; the QPointer then shows
        // whether that same timer was replaced.
        ticking->start(20);
        QTRY_VERIFY(console.index_of("✓ 数据库连接已自动恢复") >= 0);
        QTRY_VERIFY(ticking.isNull());
        QVERIFY(window->connection_timer->isActive());
        // The new timer is back at the normal 90000 ms interval.
        QCOMPARE(window->connection_timer->interval(), 90000);
        QVERIFY(window->pg_connection != second && window->pg_connection->is_connected());
    }

    // A reconnection that fails keeps the timer, which retries at its next tick.
    void failed_reconnection_is_retried()
    {
        ScratchDatabase a("ds_retry");
        auto window = desk_test::make_window({a.name()});
        auto admin = test_support::open_connection("postgres");
        const std::string quoted = "\"" + a.name() + "\"";
        // The name is quoted as an identifier; with ALLOW_CONNECTIONS false, reconnecting fails
        // while the old backend is also ended.
        test_support::query(admin.get(), "ALTER DATABASE " + quoted + " ALLOW_CONNECTIONS false");
        end_backend(backend_pid(*window->pg_connection));
        // A raw pointer is kept only to compare identity: a failed reconnection must keep this
        // same timer.
        QTimer* timer = window->connection_timer;

        ConsoleCapture console;
        window->check_connection_status();
        QCOMPARE(console.starting("✗ 自动重连失败: 数据库连接失败: ").size(), 1);
        QCOMPARE(window->connection_timer, timer);
        QVERIFY(timer->isActive());

        // Once connections are allowed again, the next probe recovers, which is what the timer's
        // next tick would do.
        test_support::query(admin.get(), "ALTER DATABASE " + quoted + " ALLOW_CONNECTIONS true");
        window->check_connection_status();
        QCOMPARE(console.starting("✓ 数据库连接已自动恢复").size(), 1);
        QVERIFY(window->pg_connection->is_connected());
    }

    void close_stops_monitor_and_connection()
    {
        ScratchDatabase a("ds_close");
        auto window = desk_test::make_window({a.name()});
        const std::shared_ptr<PostgreSQLConnection> held = window->pg_connection;
        QPointer<QTimer> timer = window->connection_timer;
        // The window is shown so that close() has a visible window to hide.
        window->show();
        ConsoleCapture console;
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        QVERIFY(!window->connection_timer && !window->pg_connection);
        // The connection was shared with the test, yet it is closed rather than merely released.
        QVERIFY(!held->is_connected());
        QTRY_VERIFY(timer.isNull());
        QVERIFY(console.lines().contains("✓ VELKMultiTableWidget 资源清理完成"));
        QCOMPARE(console.lines().last(), QString("✓ 长连接已断开，应用程序正常退出"));
    }

    void tab_status_texts_reach_the_status_bar()
    {
        auto window = desk_test::make_window({});
        // The signal is emitted directly, and the window forwards each status text, empty ones
        // included, to the loading label.
        emit window->multi_table_widget->status_updated("加载中");
        QCOMPARE(window->status_loading_label->text(), QString("加载中"));
        emit window->multi_table_widget->status_updated("");
        QCOMPARE(window->status_loading_label->text(), QString());
    }
};

QTEST_MAIN(TestDeskShellWindow)
#include "test_desk_shell_window.moc"
