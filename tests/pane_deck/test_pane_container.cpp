// The tab container against the real server: when tabs load, what it refuses,
// results of an earlier connection, and stopping during a blocked load.
#include "console_capture.h"
#include "pane_fixture.h"
#include "silent_proxy.h"
#include "watchdog.h"
#include "table_data_loader.h"
#include "table_tab_widget.h"
#include "velk_multi_table_widget.h"

#include "grid_pager/paginated_table_widget.h"

#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>


using namespace pane_deck;

namespace {

// Collects the first argument of each recorded signal in emission order, e.g. the status texts.
QStringList texts(const QSignalSpy& spy)
{
    QStringList list;
    for (const QVariantList& call : spy)
        list << call.at(0).toString();
    return list;
}

// Lists the tables that have a loader, in data_loaders' iteration order; the tests compare this
// list order-sensitively.
QStringList loader_tables(const VELKMultiTableWidget& widget)
{
    QStringList names;
    for (const auto& [name, loader] : widget.data_loaders())
        names << name;
    return names;
}

// True when no loader thread is running. QTRY_VERIFY uses it to wait until every load has ended.
bool idle(const VELKMultiTableWidget& widget)
{
    for (const auto& [name, loader] : widget.data_loaders())
        if (loader->isRunning())
            return false;
    return true;
}

// The first cells of the rows a page shows.
QStringList shown_names(const VELKMultiTableWidget& widget, const QString& table, int column)
{
    QStringList names;
    // Only pages that host a PaginatedTableWidget can be read this way.
    auto* grid = dynamic_cast<PaginatedTableWidget*>(widget.tab(table)->table_widget());
    const TableData& rows = grid->all_data();
    for (int i = 0; i < rows.size(); ++i)
        names << plain_text(rows.at(i).at(column));
    return names;
}

// A session holding an exclusive lock on a table until it ends.
class TableLock {
public:
    // Opens its own connection, begins a transaction and runs the optional statement inside it. It
    // then takes an ACCESS EXCLUSIVE lock, so other sessions touching the table block until
    // release commits. Rows that `before` inserts stay invisible to others until then.
    TableLock(const std::string& database, const std::string& table, const std::string& before = "")
        : conn_(test_support::open_connection(database)), database_(database)
    {
        test_support::query(conn_.get(), "BEGIN");
        if (!before.empty())
            test_support::query(conn_.get(), before);
        test_support::query(conn_.get(), "LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE");
    }
    // Committing ends the transaction and drops the lock together with any rows from `before`.
    void release() { test_support::query(conn_.get(), "COMMIT"); }
    // True once another session of the database waits for a lock.
    bool someone_waits() const
    {
        // A separate connection to the postgres database checks pg_stat_activity for sessions of
        // this database waiting on a lock. That shows a loader's query has reached the locked
        // table.
        auto admin = test_support::open_connection("postgres");
        return !test_support::query(admin.get(),
                                    "SELECT 1 FROM pg_stat_activity WHERE datname = $1 AND wait_event_type = 'Lock'",
                                    {database_})
                    .empty();
    }

private:
    // The locking session; the lock lasts while it stays open, unless release commits first.
    test_support::PgConnPtr conn_;
    std::string database_;
};

}  // namespace

// Runs the tab container against a live server: loading on tab visits, refusals, switches between
// databases and stopping blocked loads.
class TestPaneContainer : public QObject {
    Q_OBJECT
private slots:
    // Without parameters, the container shows twelve tabs and loads nothing when the current tab
    // changes. An ordered refresh request raises an error box instead.
    void nothing_loads_without_parameters()
    {
        VELKMultiTableWidget widget;
        QCOMPARE(widget.title_label->text(), QStringLiteral("🐈‍⬛ unknow_table"));
        QCOMPARE(widget.tab_widget->count(), 12);
        QCOMPARE(widget.table_tabs().front().first, QStringLiteral("database_overview"));
        widget.tab_widget->setCurrentIndex(8);
        QVERIFY(widget.data_loaders().empty() && widget.tab_refreshed().isEmpty());

        // The recorder's timer answers the modal box while the refresh call waits in the box's own
        // event loop, so the count is already 1 when the call returns.
        BoxRecorder boxes;
        widget.refresh_single_table_with_order("tsdata", true);
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("错误"));
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("请先设置数据库连接参数"));

        // Parameters without a usable long-lived connection: refused, still visited.
        QSignalSpy status(&widget, &VELKMultiTableWidget::status_updated);
        // A connection that was opened and then disconnected is handed over. The container
        // announces it, then refuses to load with a box.
        auto closed = pane_connection("postgres");
        closed->disconnect();
        widget.set_connection_params(server_params("velk_t_nothing"), closed);
        QCOMPARE(texts(status), QStringList{"已连接到数据库: velk_t_nothing (长连接)，正在刷新当前表格..."});
        QCOMPARE(boxes.boxes.size(), 2);
        QCOMPARE(boxes.boxes[1].text, QStringLiteral("数据库长连接不可用，请重新连接"));
        // Index 8 is tags, and that tab is recorded as visited even though no loader was created.
        QCOMPARE(widget.tab_refreshed(), QSet<QString>{"tags"});
        QVERIFY(widget.data_loaders().empty());
        widget.set_database_title("velk_t_nothing");
        QCOMPARE(widget.title_label->text(), QStringLiteral("🐈‍⬛ velk_t_nothing"));
    }

    void titles_use_the_interface_typeface()
    {
        VELKMultiTableWidget widget;
        const QString face = QFontInfo(QApplication::font()).family();
        QCOMPARE(QFontInfo(widget.title_label->font()).family(), face);
        QVERIFY(widget.title_label->font().bold());
        QCOMPARE(widget.title_label->font().pointSize(), 15);
        const TableTabWidget* page = widget.table_tabs().front().second;
        QCOMPARE(QFontInfo(page->table_label->font()).family(), face);
        QVERIFY(page->table_label->font().bold());
    }

    // Under one connection each tab loads on its first visit only, and its loader object is kept.
    // A new hand-over resets the visits.
    void first_visit_loads_once_per_connection()
    {
        test_support::ScratchDatabase db("pane_visit");
        test_support::query(test_support::open_connection(db.name()).get(),
                            "INSERT INTO units (unit_id, unit_name) VALUES (1, 'volt'), (2, 'ampere')");
        auto connection = pane_connection(db.name());
        VELKMultiTableWidget widget;
        QSignalSpy status(&widget, &VELKMultiTableWidget::status_updated);
        BoxRecorder boxes;
        const QString name = QString::fromStdString(db.name());

        widget.set_connection_params(server_params(db.name()), connection);
        // Three status texts are expected: connected, loading the overview and loaded. The
        // overview is the current tab at hand-over.
        QTRY_VERIFY(idle(widget) && status.size() == 3);
        QCOMPARE(texts(status), QStringList({"已连接到数据库: " + name + " (长连接)，正在刷新当前表格...",
                                             "加载 database_overview (数据库概览)...",
                                             "已加载 database_overview 表格"}));
        status.clear();

        // Index 11 is units; a first visit adds "自动加载 units..." before the usual two messages.
        widget.tab_widget->setCurrentIndex(11);
        QTRY_VERIFY(idle(widget) && status.size() == 3);
        QCOMPARE(texts(status), QStringList({"自动加载 units...", "加载 units...", "已加载 units 表格"}));
        QCOMPARE(shown_names(widget, "units", 1), QStringList({"volt", "ampere"}));
        // Two rows were inserted above, and the catalogue gives units six columns.
        QCOMPARE(widget.tab("units")->status_label->text(), QStringLiteral("✅ 2 条记录，6 个字段"));
        TableDataLoader* first_units = widget.loader("units");
        status.clear();

        // Index 3 is tsdata, loaded as its newest 100 rows.
        widget.tab_widget->setCurrentIndex(3);
        QTRY_VERIFY(idle(widget) && status.size() == 3);
        QCOMPARE(texts(status).at(1), QStringLiteral("加载 tsdata 最新100条..."));
        // Returning to units and then to the overview emits nothing more, and the units loader is
        // the same object as before.
        widget.tab_widget->setCurrentIndex(11);
        widget.tab_widget->setCurrentIndex(0);
        QTest::qWait(50);
        QCOMPARE(status.size(), 3);
        QCOMPARE(widget.loader("units"), first_units);
        QCOMPARE(loader_tables(widget), QStringList({"database_overview", "units", "tsdata"}));

        // The page's own button reloads whenever asked.
        widget.tab("units")->request_refresh();
        // The page's refresh adds two texts, loading and loaded, bringing the total to five.
        QTRY_VERIFY(idle(widget) && status.size() == 5);
        QCOMPARE(widget.loader("units")->table_name(), QStringLiteral("units"));

        // A new hand-over forgets the visits: only the current tab counts.
        widget.tab_widget->setCurrentIndex(3);
        // Handing over the same connection again clears every visit except the current tab,
        // tsdata, which reloads at once.
        widget.set_connection_params(server_params(db.name()), connection);
        QCOMPARE(widget.tab_refreshed(), QSet<QString>{"tsdata"});
        QTRY_VERIFY(idle(widget) && widget.tab("tsdata")->progress_bar->isHidden());
        status.clear();
        // units counts as unvisited again, so selecting it auto-loads.
        widget.tab_widget->setCurrentIndex(11);
        QTRY_VERIFY(idle(widget) && status.size() == 3);
        QCOMPARE(texts(status).at(0), QStringLiteral("自动加载 units..."));
        // The loader keys stay the same three tables, so reloads replace the entries per table
        // instead of adding new ones.
        QCOMPARE(loader_tables(widget), QStringList({"database_overview", "units", "tsdata"}));
        QVERIFY(boxes.boxes.isEmpty());
    }

    // While the units load is blocked by the lock, a second units refresh is refused with a
    // notice. A load of another table waits and completes once the lock is gone.
    void a_running_load_refuses_a_second_one()
    {
        test_support::ScratchDatabase db("pane_busy");
        TableLock lock(db.name(), "units");
        VELKMultiTableWidget widget;
        widget.tab_widget->setCurrentIndex(11);
        widget.set_connection_params(server_params(db.name()), pane_connection(db.name()));
        // Waiting until a session blocks on the lock makes sure the units load is really running
        // when the second request comes.
        QTRY_VERIFY(lock.someone_waits());
        {
            // The recorder lives only in this block, so it stops answering boxes before the
            // metrics load.
            BoxRecorder boxes;
            widget.tab("units")->request_refresh();
            QCOMPARE(boxes.boxes.size(), 1);
            QCOMPARE(boxes.boxes[0].title, QStringLiteral("提示"));
            QCOMPARE(boxes.boxes[0].text, QStringLiteral("units 表正在加载中，请稍候..."));
        }
        // Another table of the same connection waits for its turn, then loads.
        widget.refresh_single_table("metrics");
        lock.release();
        // The new database has no metrics rows, and the catalogue gives metrics seven columns.
        QTRY_COMPARE(widget.tab("metrics")->status_label->text(), QStringLiteral("✅ 0 条记录，7 个字段"));
    }

    // A load still blocked under the old database must not overwrite the new database's rows when
    // it finally ends.
    void results_of_an_earlier_connection_are_dropped()
    {
        test_support::ScratchDatabase old_db("pane_old");
        test_support::ScratchDatabase new_db("pane_new");
        test_support::query(test_support::open_connection(new_db.name()).get(),
                            "INSERT INTO units (unit_id, unit_name) VALUES (1, 'fresh')");
        // The 'stale' row is inserted inside the locking transaction, so no other session sees it
        // before the commit.
        TableLock lock(old_db.name(), "units", "INSERT INTO units (unit_id, unit_name) VALUES (1, 'stale')");
        VELKMultiTableWidget widget;
        BoxRecorder boxes;
        widget.tab_widget->setCurrentIndex(11);
        widget.set_connection_params(server_params(old_db.name()), pane_connection(old_db.name()));
        QTRY_VERIFY(lock.someone_waits());
        // Counted on this thread: a spy would be filled from the loader's thread.
        int stale_ends = 0;
        QObject here;
        // Because `here` lives on this thread, the lambda runs here through a queued call and
        // counts the old loader's end.
        connect(widget.loader("units"), &QThread::finished, &here, [&stale_ends] { ++stale_ends; });

        widget.set_connection_params(server_params(new_db.name()), pane_connection(new_db.name()));
        // The new database's rows appear while the old load is still blocked.
        QTRY_COMPARE(shown_names(widget, "units", 1), QStringList{"fresh"});

        lock.release();
        // Once the lock is released, the old loader finishes exactly once. The further 50 ms let
        // any late result arrive before the rows are checked again.
        QTRY_COMPARE(stale_ends, 1);
        QTest::qWait(50);
        QCOMPARE(shown_names(widget, "units", 1), QStringList{"fresh"});
        QCOMPARE(widget.tab("units")->status_label->text(), QStringLiteral("✅ 1 条记录，6 个字段"));
        QVERIFY(boxes.boxes.isEmpty());
    }

    // Rows shown under one connection are never acted on through another: a
    // switch empties every page before the new connection's rows arrive.
    void a_switch_clears_the_rows_of_the_earlier_database()
    {
        test_support::ScratchDatabase old_db("pane_rows_old");
        test_support::ScratchDatabase new_db("pane_rows_new");
        test_support::query(test_support::open_connection(old_db.name()).get(),
                            "INSERT INTO units (unit_id, unit_name) VALUES (1, 'old unit');"
                            "INSERT INTO tags (tag_id, tag_name) VALUES (7, 'old tag')");
        VELKMultiTableWidget widget;
        BoxRecorder boxes;
        widget.set_connection_params(server_params(old_db.name()), pane_connection(old_db.name()));
        widget.tab_widget->setCurrentIndex(8);
        QTRY_COMPARE(shown_names(widget, "tags", 1), QStringList{"old tag"});
        widget.tab_widget->setCurrentIndex(11);
        QTRY_COMPARE(shown_names(widget, "units", 1), QStringList{"old unit"});
        QTRY_VERIFY(idle(widget));

        widget.set_connection_params(server_params(new_db.name()), pane_connection(new_db.name()));
        // Both pages are already empty when set_connection_params returns, before any load from
        // the new database.
        QVERIFY(shown_names(widget, "units", 1).isEmpty());
        QVERIFY(shown_names(widget, "tags", 1).isEmpty());
        // units is the current tab, so it reloads from the empty new database. tags is not current
        // and stays empty.
        QTRY_COMPARE(widget.tab("units")->status_label->text(), QStringLiteral("✅ 0 条记录，6 个字段"));
        QVERIFY(shown_names(widget, "tags", 1).isEmpty());
        QVERIFY(boxes.boxes.isEmpty());
    }

    // cleanup stops the blocked units load and the waiting sources load, clears the loaders and
    // closes the shared connection. It prints its message on each of two calls.
    void cleanup_ends_a_blocked_load()
    {
        test_support::ScratchDatabase db("pane_stop");
        TableLock lock(db.name(), "units");
        auto connection = pane_connection(db.name());
        BoxRecorder boxes;
        std::string out;
        {
            VELKMultiTableWidget widget;
            widget.tab_widget->setCurrentIndex(11);
            widget.set_connection_params(server_params(db.name()), connection);
            widget.refresh_single_table("sources");
            QTRY_VERIFY(lock.someone_waits());
            {
                // Captures console output only around the two cleanup calls.
                test_support::ConsoleCapture console;
                widget.cleanup();
                widget.cleanup();
                out = console.text();
            }
            QVERIFY(widget.data_loaders().empty());
            // Gives late signals from the stopped loaders time to arrive before the widget is
            // destroyed.
            QTest::qWait(50);
        }
        QCOMPARE(QString::fromStdString(out),
                 QStringLiteral("✓ VELKMultiTableWidget 资源清理完成\n✓ VELKMultiTableWidget 资源清理完成\n"));
        QVERIFY(!connection->is_connected());
        QVERIFY(boxes.boxes.isEmpty());
        // No session is waiting any more, so the blocked query was also ended on the server.
        QVERIFY(!lock.someone_waits());
    }

    // The network goes silent under a load, as when the main window is closed
    // then: the cancel never arrives, and the clean-up still ends within seconds.
    void cleanup_ends_a_load_on_a_silent_network()
    {
        test_support::ScratchDatabase db("pane_silent");
        test_support::SilentProxy proxy(test_support::server().port);
        ConnectionParams params = server_params(db.name());
        params.host = "127.0.0.1";
        params.port = proxy.port();
        auto connection = std::make_shared<PostgreSQLConnection>(params);
        connection->connect(10.0);
        BoxRecorder boxes;
        VELKMultiTableWidget widget;
        widget.tab_widget->setCurrentIndex(11);
        // Silenced before the hand-over, so the units load sends its query over a connection that
        // never answers.
        proxy.go_silent();
        widget.set_connection_params(params, connection);
        QTRY_VERIFY(!widget.data_loaders().empty());
        // The 300 ms let the loader thread reach its query before cleanup starts.
        QTest::qWait(300);
        QElapsedTimer clock;
        clock.start();
        {
            // The watchdog guards the run if cleanup hangs past 60 seconds; the check after the
            // block asks for less than 15 seconds.
            test_support::Watchdog watchdog(60000, "cleaning up the tabs");
            widget.cleanup();
        }
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed()) + " ms"));
        QVERIFY(!connection->is_connected());
    }

    // Destroying the widget while its load waits on the lock must end that load. After the block,
    // no session of the database is waiting.
    void destroying_during_a_blocked_load_waits_for_it()
    {
        test_support::ScratchDatabase db("pane_gone");
        TableLock lock(db.name(), "units");
        {
            VELKMultiTableWidget widget;
            widget.tab_widget->setCurrentIndex(11);
            widget.set_connection_params(server_params(db.name()), pane_connection(db.name()));
            QTRY_VERIFY(lock.someone_waits());
        }
        QVERIFY(!lock.someone_waits());
    }
};

QTEST_MAIN(TestPaneContainer)
#include "test_pane_container.moc"
