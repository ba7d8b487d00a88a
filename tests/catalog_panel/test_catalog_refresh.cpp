/*
 * Tests how CatalogPanel refreshes its database list. A refresh with no connection parameters only
 * shows a box. set_connection_params keeps its own copy of the login, pointed at postgres. A
 * refresh against the test server replaces the rows with the server's velk databases and keeps the
 * link mark on the connected one. A failed connection reports its reason on the console and in a
 * box, and the old rows stay. Each test reads output through ConsoleCapture and arms
 * answer_next_box before the call that opens a modal box, since that box would block the test.
 */
#include "catalog_panel.h"
#include "console_capture.h"
#include "modal_helpers.h"
#include "server_params.h"
#include "silent_proxy.h"
#include "watchdog.h"

#include <QListWidget>
#include <QPushButton>
#include <QtTest>

namespace {

using test_support::ConsoleCapture;
using test_support::server_params;

// Collects each row's visible text in order, marker prefix included, so the rows can be compared
// exactly as the user sees them.
QStringList row_names(const CatalogPanel& panel)
{
    QStringList names;
    for (int r = 0; r < panel.database_list->count(); ++r)
        names << panel.database_list->item(r)->text();
    return names;
}

}  // namespace

class TestCatalogRefresh : public QObject {
    Q_OBJECT
private slots:
    // With no parameters the refresh stops before any connection. The box names the missing
    // parameters, and the console stays empty, so not even the admin-connection closing line
    // appears.
    void without_parameters_asks_nothing_of_the_server()
    {
        CatalogPanel panel;
        test_support::BoxSeen seen;
        // Armed before the refresh because the box is modal and the refresh call would not return
        // until it is answered.
        test_support::answer_next_box(&seen);
        ConsoleCapture console;
        panel.refresh_database_list();
        QCOMPARE(seen.title, QStringLiteral("无法刷新"));
        QCOMPARE(seen.text, QStringLiteral("尚未设置数据库服务器连接参数"));
        QCOMPARE(console.lines(), QStringList());
    }

    // The panel stores a copy of the parameters with the database replaced by postgres, whatever
    // was passed. Setting parameters alone neither fills the list nor enables the refresh button.
    void keeps_the_login_only()
    {
        CatalogPanel panel;
        ConnectionParams p = server_params();
        p.database = "velk_elsewhere";
        panel.set_connection_params(p);
        // Changed after handing p over, to show that the panel holds its own copy and not a
        // reference.
        p.password = "changed";
        QCOMPARE(panel.connection_params->password, server_params().password);
        QCOMPARE(panel.connection_params->database, std::string("postgres"));
        QCOMPARE(panel.database_list->count(), 0);
        QVERIFY(!panel.refresh_btn->isEnabled());
    }

    // Other tests share the server, so only our own databases are checked.
    void lists_managed_databases_and_keeps_the_mark()
    {
        // The names are read back through name() instead of being assumed, and they are the only
        // rows this test checks by name.
        test_support::ScratchDatabase a("refresh_a");
        test_support::ScratchDatabase b("refresh_b");
        const QString name_a = QString::fromStdString(a.name());
        const QString name_b = QString::fromStdString(b.name());
        CatalogPanel panel;
        panel.set_connection_params(server_params());
        // A placeholder row that the refresh must drop, showing that the list is replaced and not
        // merged.
        panel.update_database_list({"velk_placeholder"});
        // Marks name_b as connected, so after the refresh its row must carry the "🔗 " prefix.
        panel.set_connected_database(name_b);

        ConsoleCapture console;
        panel.refresh_btn->click();
        // A successful refresh prints exactly one console line: the closing of the admin
        // connection.
        QCOMPARE(console.lines(), QStringList({"✓ 管理员连接已关闭"}));

        const QStringList rows = row_names(panel);
        QVERIFY(rows.contains(name_a));
        QVERIFY(rows.contains(QStringLiteral("🔗 ") + name_b));
        QVERIFY(!rows.contains("velk_placeholder"));
        // postgres is the database of the panel's own login, yet it must not appear among the
        // rows.
        QVERIFY(!rows.contains("postgres"));
        for (const QString& row : rows)
            // Other test programs may list databases of any case at the same time.
            QVERIFY2(row.startsWith("velk", Qt::CaseInsensitive)
                         || row.startsWith(QStringLiteral("🔗 velk"), Qt::CaseInsensitive),
                     qPrintable(row));
    }

    // The failure shows in the window too; the list keeps its rows.
    void failed_connect_is_printed_and_closed_data()
    {
        // Three ways to fail: a wrong password on the right port, the next port where nothing
        // listens, or the proxy, which accepts the connection and then goes silent.
        QTest::addColumn<int>("port_offset");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("dead_network");  // through a proxy whose network dies at the first statement
        QTest::newRow("wrong password") << 0 << "not-the-password" << false;
        QTest::newRow("nobody listening") << 1 << "" << false;
        QTest::newRow("network dies") << 0 << "" << true;
    }

    void failed_connect_is_printed_and_closed()
    {
        QFETCH(int, port_offset);
        QFETCH(QString, password);
        QFETCH(bool, dead_network);
        // Set only for the length of this refresh and unset right after it, so the short wait does
        // not carry into later rows or tests.
        qputenv("VELK_DEAD_PEER_TIMEOUT_MS", "2000");
        // Built for every row, though only the dead_network row points the panel at its port.
        test_support::SilentProxy proxy(server_params().port, test_support::SilentProxy::Mode::dead_at_query);
        ConnectionParams p = server_params();
        // With the server on port 5432, for example, the "nobody listening" row connects to 5433.
        p.port = dead_network ? proxy.port() : p.port + port_offset;
        // An empty password column keeps the server's real password.
        if (!password.isEmpty())
            p.password = password.toStdString();
        CatalogPanel panel;
        panel.set_connection_params(p);
        panel.update_database_list({"velk_a", "velk_b"});
        panel.set_connected_database("velk_b");

        ConsoleCapture console;
        test_support::BoxSeen seen;
        test_support::answer_next_box(&seen);
        {
            // The braces limit the watchdog's lifetime to the refresh call alone.
            test_support::Watchdog watchdog(60000, "a refresh over a dead network");
            panel.refresh_database_list();
        }
        qunsetenv("VELK_DEAD_PEER_TIMEOUT_MS");
        const QStringList lines = console.lines();
        // The client library's reason may span several lines.
        QVERIFY(lines.size() >= 2);
        const QString prefix = QStringLiteral("✗ 刷新数据库列表失败: ");
        QVERIFY2(lines[0].startsWith(prefix + QStringLiteral("数据库连接失败: ")), qPrintable(lines[0]));
        // Every line but the closing one is joined, and the prefix is cut off. For example, lines
        // "✗ …: 数据库连接失败: x", "y", "✓ …" give the cause "数据库连接失败: x\ny", which the box text must
        // repeat after its heading.
        const QString cause = lines.mid(0, lines.size() - 1).join('\n').mid(prefix.size());
        QCOMPARE(seen.title, QStringLiteral("刷新失败"));
        QCOMPARE(seen.text, QStringLiteral("刷新数据库列表失败:\n\n") + cause);
        QCOMPARE(lines.last(), QStringLiteral("✓ 管理员连接已关闭"));
        // The admin connection is reported closed exactly once, even on failure.
        QCOMPARE(lines.filter(QStringLiteral("✓ 管理员连接已关闭")).size(), 1);
        // A failed refresh keeps both the old rows and the mark, and it enables the button again.
        QCOMPARE(row_names(panel), QStringList({"velk_a", QStringLiteral("🔗 velk_b")}));
        QVERIFY(panel.refresh_btn->isEnabled());
    }
};

QTEST_MAIN(TestCatalogRefresh)
#include "test_catalog_refresh.moc"
