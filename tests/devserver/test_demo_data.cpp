// devserver/demo_data.sh on a copy of the template, at a small size.
#include "test_server.h"

#include <QtTest>

using namespace test_support;

class TestDemoData : public QObject {
    Q_OBJECT
private slots:
    // Runs the shell script against a scratch database, with a small row count, then checks what
    // it wrote.
    void fills_a_database()
    {
        ScratchDatabase db("demo");
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The script gets the directory that holds the test's password file, and the test server's
        // port.
        env.insert("VELK_PG_STATE", QFileInfo(qgetenv("VELK_TEST_PASSWORD_FILE")).absolutePath());
        env.insert("VELK_PG_PORT", qgetenv("VELK_TEST_PGPORT"));
        env.insert("VELK_DEMO_ROWS", "6000");
        script.setProcessEnvironment(env);
        // Merged channels let readAll below show both stdout and stderr when the script fails.
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QString::fromStdString(source_path("devserver/demo_data.sh")),
                     {QString::fromStdString(db.name())});
        // Waits up to 300000 ms, five minutes. A timeout fails the test here.
        QVERIFY(script.waitForFinished(300000));
        QVERIFY2(script.exitCode() == 0, script.readAll().constData());

        PgConnPtr conn = open_connection(db.name());
        auto counts = query(conn.get(),
            "SELECT (SELECT count(*) FROM units), (SELECT count(*) FROM metrics), (SELECT count(*) FROM sources), "
            "(SELECT count(*) FROM tags), (SELECT count(*) FROM tsdata), "
            "(SELECT count(*) FROM tsdata WHERE value IS NULL) > 0, "
            "(SELECT count(DISTINCT coalesce(value_quality, -1)) FROM tsdata) > 2, "
            "(SELECT count(*) FROM tags WHERE description::text ~ '[\\u4e00-\\u9fff]') = 300");
        // Row counts per table, then three checks: some values are NULL; quality, with NULL
        // counted as -1, takes more than two distinct values; and all 300 tag descriptions contain
        // a character in the given range.
        QCOMPARE(counts.at(0), (std::vector<std::string>{"10", "10", "5", "300", "6000", "t", "t", "t"}));

        // Samples span weeks up to now; old chunks compressed, recent ones not.
        auto span = query(conn.get(),
            "SELECT max(time_stamp) > now() - interval '1 hour', min(time_stamp) < now() - interval '4 weeks', "
            "(SELECT bool_and(is_compressed = (range_end < now() - interval '14 days')) "
            " FROM timescaledb_information.chunks), "
            "(SELECT count(*) FROM timescaledb_information.chunks WHERE is_compressed) > 0 FROM tsdata");
        // Each chunk is compressed exactly when its range ended more than 14 days ago. At least
        // one chunk must be compressed.
        QCOMPARE(span.at(0), (std::vector<std::string>{"t", "t", "t", "t"}));

        // Each of the three views must return rows after the script.
        for (const char* view : {"tsdata_minutely", "tsdata_hourly", "tsdata_daily"}) {
            auto rows = query(conn.get(), std::string("SELECT count(*) > 0 FROM ") + view);
            QCOMPARE(rows.at(0).at(0), std::string("t"));
        }
    }
};

QTEST_APPLESS_MAIN(TestDemoData)
#include "test_demo_data.moc"
