// The loader thread against the real server: what each tab's statement
// returns and the order of its notifications.
#include "pane_fixture.h"
#include "table_catalog.h"
#include "table_data_loader.h"

#include "conn_kit/postgresql_connection.h"

#include <QtTest>

using namespace pane_deck;

namespace {

// The loader's notifications as they reach the interface thread, in order.
struct LoadRecord {
    // Names of the notifications in arrival order, so tests can assert the exact sequence;
    // "finished" comes from QThread::finished and is what run_loader waits for.
    QStringList events;
    TableData rows;
    QStringList columns;
    QString error;
    QStringList progress;
};

// Starts the loader thread and pumps the event loop until QThread::finished arrives, collecting
// each notification into a record. Every connection uses a local context object, so all of them
// are dropped when the function returns and no lambda can touch the returned record afterwards.
// Since the context lives on the interface thread, the lambdas run there, in the order the
// notifications are delivered.
LoadRecord run_loader(TableDataLoader& loader)
{
    LoadRecord record;
    // Receiver for every connection below; its destruction at return disconnects them all.
    QObject context;
    QObject::connect(&loader, &TableDataLoader::progress_updated, &context,
                     [&](const QString&, const QString& message) {
                         record.events << "progress";
                         record.progress << message;
                     });
    QObject::connect(&loader, &TableDataLoader::data_loaded, &context,
                     [&](const QString&, const TableData& rows, const QStringList& columns, const QStringList&) {
                         record.events << "data";
                         record.rows = rows;
                         record.columns = columns;
                     });
    QObject::connect(&loader, &TableDataLoader::error_occurred, &context,
                     [&](const QString&, const QString& message) {
                         record.events << "error";
                         record.error = message;
                     });
    QObject::connect(&loader, &QThread::finished, &context, [&] { record.events << "finished"; });
    // Signals are connected before start(), so the first progress message cannot be missed.
    loader.start();
    // qWaitFor keeps processing events for up to 20 seconds; on timeout the whole run aborts
    // through qFatal instead of failing one check.
    if (!QTest::qWaitFor([&] { return record.events.contains("finished"); }, 20000))
        qFatal("loader of %s did not finish", qPrintable(loader.table_name()));
    return record;
}

}  // namespace

class TestPaneLoader : public QObject {
    Q_OBJECT
private slots:
    void every_tab_loads_its_catalogued_columns()
    {
        test_support::ScratchDatabase db("pane_load");
        auto admin = test_support::open_connection(db.name());
        // 150 rows one minute apart whose value column is i, so the newest row holds 150 and the
        // oldest holds 1; the newest/oldest checks below rely on these numbers.
        test_support::query(admin.get(),
                            "INSERT INTO tsdata SELECT timestamptz '2026-01-01 00:00:00+00' + i * interval '1 minute', "
                            "1, i, 256 FROM generate_series(1, 150) i");
        // NULL bounds refresh the aggregate over the whole time range, so tsdata_minutely has rows
        // to load.
        test_support::query(admin.get(), "CALL refresh_continuous_aggregate('tsdata_minutely', NULL, NULL)");
        auto connection = pane_connection(db.name());
        // Each catalogued table is loaded with its catalogued column list and row limit, so a
        // mismatch between catalog and schema shows up per table.
        for (const TableConfig& config : table_configs()) {
            const QString& table = config.table_name;
            const QStringList columns = column_names_of(*table_headers(table));
            TableDataLoader loader(connection, table, columns, row_limit(table), true);
            const LoadRecord record = run_loader(loader);
            // A successful load sends exactly two progress messages, then data, then finished, and
            // no error.
            QCOMPARE(record.events, QStringList({"progress", "progress", "data", "finished"}));
            // The second progress message carries the count of rows actually delivered, for
            // example 0 on an empty table.
            QCOMPARE(record.progress, QStringList({"正在查询 " + table + " 表...",
                                                   QStringLiteral("已获取 %1 条记录").arg(record.rows.size())}));
            QCOMPARE(record.columns, columns);
        }

        TableDataLoader newest(connection, "tsdata", {"time_stamp", "value"}, 100, true);
        const LoadRecord latest = run_loader(newest);
        QCOMPARE(latest.rows.size(), 100);
        QCOMPARE(*latest.rows.first()[1].text(), QStringLiteral("150.0"));
        TableDataLoader oldest(connection, "tsdata", {"time_stamp", "value"}, 100, false);
        QCOMPARE(*run_loader(oldest).rows.first()[1].text(), QStringLiteral("1.0"));
        // The 150 source rows fall in 150 separate minutes, so the cap of 100 is what limits the
        // aggregate's row count.
        TableDataLoader minutes(connection, "tsdata_minutely", {"tag_id"}, 100, true);
        QCOMPARE(run_loader(minutes).rows.size(), 100);
        // Four-argument form with no columns and a limit of 1; its single row starts with the
        // current database's name.
        TableDataLoader overview(connection, "database_overview", {}, 1);
        const LoadRecord summary = run_loader(overview);
        QCOMPARE(summary.rows.size(), 1);
        QCOMPARE(*summary.rows.at(0)[0].text(), QString::fromStdString(db.name()));
    }

    // The rows arrive as COPY text, yet every cell reads as the statement's own
    // result would show it.
    void cells_read_as_a_query_shows_them()
    {
        test_support::ScratchDatabase db("pane_cells");
        auto admin = test_support::open_connection(db.name());
        // Each column uses a type whose text form is easy to get wrong: special float values,
        // arrays holding NULL, bytea, timetz, BC dates, the fixture's enum, bigint extremes and
        // interval.
        test_support::query(admin.get(),
                            "CREATE TABLE oddities (oddities_id int, t text, j jsonb, js json, b boolean, r real, "
                            "d double precision, n numeric, ts timestamptz, tsn timestamp, tm timetz, dt date, "
                            "e status_enum, ints int[], texts text[], big bigint, raw bytea, nm name, iv interval)");
        // Row 2 is NULL in every column except the id. Row 3's text column holds a literal
        // backslash-N, which COPY text uses as its NULL marker, so it must still read as text and
        // not as a NULL.
        test_support::query(admin.get(),
                            "INSERT INTO oddities VALUES "
                            "(1, E'tab\\there\\nline\\r\\\\ \\x01 \\x7f 😀 长', "
                            "'{\"名称\": \"x\\u0001\\n\\t\", \"a\": [1, 2.50, null]}', "
                            "'{\"b\": 1,  \"b\": 2}', true, 'NaN', 'Infinity', 'NaN', "
                            "'2024-03-09 07:05:01.00025+08', '2024-03-09 07:05:01', '07:08:09.5+05', '2024-02-29', "
                            "'MAINTENANCE', '{1,NULL,3}', '{\"a b\",\"c\\\"d\",NULL}', 9223372036854775807, "
                            "'\\x00ff', 'n m', '1 day 02:03:04'), "
                            "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                            "NULL, NULL, NULL, NULL), "
                            "(3, '\\N', 'null', '\"s\"', false, '-Infinity', '1e-300', '-0.0', 'infinity', "
                            "'-infinity', '00:00:00+00', '4713-01-01 BC', 'ACTIVE', '{}', '{}', -1, '', '', '0'), "
                            "(4, '[null]', '[]', '[1, \"a\", {\"k\": null}]', true, '3.4028235e+38', "
                            "'0.30000000000000004', '12.50', '1999-12-31 23:59:59+00', '1999-12-31 23:59:59', "
                            "'23:59:59.999999-03:30', '2000-01-01', 'ERROR', '{{1,2},{3,4}}', '{\"\"}', 0, "
                            "'\\x0a09', '', '-1 mons')");
        auto connection = pane_connection(db.name());
        const QStringList columns{"oddities_id", "t", "j", "js", "b", "r", "d", "n", "ts", "tsn", "tm", "dt",
                                  "e", "ints", "texts", "big", "raw", "nm", "iv"};
        TableDataLoader loader(connection, "oddities", columns);
        const LoadRecord record = run_loader(loader);
        // Runs the loader's own statement directly, so both results share the same row order and
        // formatting rules.
        const QueryResult shown = connection->execute_query(loader._build_query().toStdString());
        QCOMPARE(record.rows.size(), int(shown.rows.size()));
        QCOMPARE(record.rows.size(), 4);
        for (int row = 0; row < record.rows.size(); ++row) {
            const TableRow cells = record.rows.at(row);
            QCOMPARE(cells.size(), columns.size());
            for (int column = 0; column < columns.size(); ++column)
                QCOMPARE(*cells.at(column).text(), QString::fromStdString(shown.rows[row][column]));
        }
    }

    void an_empty_result_still_reports_its_columns()
    {
        test_support::ScratchDatabase db("pane_empty");
        // The scratch database's units table has no rows.
        TableDataLoader loader(pane_connection(db.name()), "units", {"unit_id", "unit_name"});
        const LoadRecord record = run_loader(loader);
        QCOMPARE(record.events, QStringList({"progress", "progress", "data", "finished"}));
        QCOMPARE(record.progress.last(), QStringLiteral("已获取 0 条记录"));
        QVERIFY(record.rows.isEmpty());
        // The requested column names are reported even when no row arrives.
        QCOMPARE(record.columns, QStringList({"unit_id", "unit_name"}));
    }

    void failures_end_with_error_occurred_data()
    {
        QTest::addColumn<QString>("table");
        // 0 passes a null pointer, 1 a connection that was opened and then closed, 2 an open one.
        QTest::addColumn<int>("connection");  // 0 none, 1 closed, 2 open
        QTest::addColumn<QString>("error");
        QTest::newRow("no connection") << "tsdata" << 0 << "tsdata 表数据加载失败: 数据库连接不可用";
        QTest::newRow("closed connection") << "units" << 1 << "units 表数据加载失败: 数据库连接不可用";
        // Only a prefix is checked, because the server may append more detail after its message.
        QTest::newRow("failing statement") << "gadgets" << 2
                                           << "gadgets 表数据加载失败: 查询执行失败: relation "
                                              "\"public.gadgets\" does not exist";
    }

    void failures_end_with_error_occurred()
    {
        QFETCH(QString, table);
        QFETCH(int, connection);
        QFETCH(QString, error);
        std::shared_ptr<PostgreSQLConnection> shared;
        // Connects to the postgres database, where no gadgets table exists.
        if (connection > 0)
            shared = pane_connection("postgres");
        if (connection == 1)
            shared->disconnect();
        TableDataLoader loader(shared, table, {"a"});
        const LoadRecord record = run_loader(loader);
        // A failure sends one progress message and then the error, never data.
        QCOMPARE(record.events, QStringList({"progress", "error", "finished"}));
        QVERIFY2(record.error.startsWith(error), qPrintable(record.error));
    }
};

QTEST_MAIN(TestPaneLoader)
#include "test_pane_loader.moc"
