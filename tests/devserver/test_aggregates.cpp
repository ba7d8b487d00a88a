// refresh_continuous_aggregate and the three aggregates of the stand-in.
#include "test_server.h"

#include <QtTest>

using namespace test_support;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Samples of 2024-03-01 (UTC). Only qualities 256 and null count: the rows of
// quality 0 and 1 would change every figure of their hour.
const char* kSamples =
    "INSERT INTO tsdata VALUES "
    "('2024-03-01 09:30:00+00', 1, 1, 256),"
    "('2024-03-01 10:00:00+00', 1, 100, 0),"
    "('2024-03-01 10:10:00+00', 1, 4, 256),"
    "('2024-03-01 10:15:00+00', 2, 3, 256),"
    "('2024-03-01 10:20:00+00', 1, 2, NULL),"
    "('2024-03-01 10:30:00+00', 1, NULL, 256),"
    "('2024-03-01 10:40:00+00', 1, 9, 256),"
    "('2024-03-01 10:50:00+00', 1, -50, 1),"
    "('2024-03-01 11:05:00+00', 1, 7, 256)";

// Buckets as minutes after 2024-03-01 00:00 UTC, so that no zone is involved.
Rows buckets(PGconn* conn, const std::string& view, const std::string& column)
{
    // Buckets are returned as minutes after midnight UTC, for example 10:00 as 600, together with
    // the four figures, sorted by minute and then by tag.
    return query(conn, "SELECT (extract(epoch FROM " + column + " - '2024-03-01 00:00:00+00') / 60)::int, "
                       "tag_id, first_value, avg_value, max_value, min_value FROM " + view + " ORDER BY 1, 2");
}

std::string refresh(const std::string& view, const std::string& start, const std::string& end)
{
    // This builds a CALL with literal UTC bounds on 2024-03-01; for example, ("tsdata_hourly",
    // "10:00:00", "12:00:00") refreshes 10:00 to 12:00.
    return "CALL refresh_continuous_aggregate('" + view + "', '2024-03-01 " + start + "+00', '2024-03-01 "
           + end + "+00')";
}

}  // namespace

class TestAggregates : public QObject {
    Q_OBJECT
private slots:
    void refresh_uses_good_rows_and_whole_buckets()
    {
        ScratchDatabase db("refresh");
        PgConnPtr conn = open_connection(db.name());
        query(conn.get(), kSamples);

        // Parameters as the import binds them; 09:00 is cut by the window.
        query(conn.get(), "CALL refresh_continuous_aggregate('tsdata_hourly', $1, $2)",
              {"2024-03-01 09:30:00+00", "2024-03-01 12:00:00+00"});
        // Hour 600, tag 1: the good rows are 4, 2, NULL and 9, with 100 (quality 0) and -50
        // (quality 1) left out; first is 4, avg is 15/3 = 5, max 9, min 2. The 09:00 hour starts
        // before the window and is not filled.
        QCOMPARE(buckets(conn.get(), "tsdata_hourly", "bucket_hour"),
                 (Rows{{"600", "1", "4", "5", "9", "2"},
                       {"600", "2", "3", "3", "3", "3"},
                       {"660", "1", "7", "7", "7", "7"}}));

        query(conn.get(), refresh("tsdata_minutely", "10:00:00", "10:30:00"));
        // The 10:00 row has quality 0, so there is no minute 600; minute 630 is left out because
        // its bucket ends after the window's end.
        QCOMPARE(buckets(conn.get(), "tsdata_minutely", "bucket_minute"),
                 (Rows{{"610", "1", "4", "4", "4", "4"},
                       {"615", "2", "3", "3", "3", "3"},
                       {"620", "1", "2", "2", "2", "2"}}));

        query(conn.get(), "CALL refresh_continuous_aggregate('tsdata_daily', NULL, NULL)");
        // With NULL bounds the whole day is refreshed; tag 1 has the good values 1, 4, 2, 9 and 7,
        // so first is 1, avg 23/5 = 4.6, max 9, min 1.
        QCOMPARE(buckets(conn.get(), "tsdata_daily", "bucket_day"),
                 (Rows{{"0", "1", "1", "4.6", "9", "1"}, {"0", "2", "3", "3", "3", "3"}}));

        // A refresh replaces its buckets, also with none, and leaves the others.
        query(conn.get(), "UPDATE tsdata SET value = 8 WHERE time_stamp = '2024-03-01 11:05:00+00'");
        query(conn.get(), "DELETE FROM tsdata WHERE tag_id = 2");
        // Only hour 660 is recomputed, giving 8; hour 600 keeps tag 2's row although that data is
        // now deleted.
        query(conn.get(), refresh("tsdata_hourly", "11:00:00", "12:00:00"));
        QCOMPARE(buckets(conn.get(), "tsdata_hourly", "bucket_hour"),
                 (Rows{{"600", "1", "4", "5", "9", "2"},
                       {"600", "2", "3", "3", "3", "3"},
                       {"660", "1", "8", "8", "8", "8"}}));
        query(conn.get(), refresh("tsdata_hourly", "10:00:00", "11:00:00"));
        // Recomputing hour 600 drops tag 2's row, which leaves hour 600 and hour 660 for tag 1.
        QCOMPARE(int(buckets(conn.get(), "tsdata_hourly", "bucket_hour").size()), 2);
    }

    void refresh_window_too_small()
    {
        ScratchDatabase db("refresh_small");
        PgConnPtr conn = open_connection(db.name());
        query(conn.get(), kSamples);
        // None of these windows holds a whole bucket: no full minute, no full hour, neither 10:00
        // nor 11:00 entirely inside, and no full day.
        const std::vector<std::vector<std::string>> cases = {
            {"tsdata_minutely", "10:00:10", "10:00:50"},
            {"tsdata_hourly", "10:10:00", "10:50:00"},
            {"tsdata_hourly", "10:10:00", "11:50:00"},
            {"tsdata_daily", "00:00:01", "23:59:59"},
        };
        for (const auto& c : cases) {
            std::string error = error_of(conn.get(), refresh(c[0], c[1], c[2]));
            QVERIFY2(error.find("refresh window too small") != std::string::npos, (c[0] + ": " + error).c_str());
        }
        // A window whose start is at or after its end holds no bucket either.
        for (const char* start : {"12:00:00", "10:00:00"}) {
            std::string reversed = error_of(conn.get(), refresh("tsdata_hourly", start, "10:00:00"));
            QVERIFY2(reversed.find("refresh window too small") != std::string::npos, reversed.c_str());
        }
        // tags is an ordinary table, so a different error is expected.
        std::string not_aggregate = error_of(conn.get(), refresh("tags", "10:00:00", "12:00:00"));
        QVERIFY2(not_aggregate.find("is not a continuous aggregate") != std::string::npos, not_aggregate.c_str());
    }

    void refresh_refuses_transaction_block()
    {
        ScratchDatabase db("refresh_block");
        PgConnPtr conn = open_connection(db.name());
        query(conn.get(), kSamples);
        const std::string call = refresh("tsdata_hourly", "10:00:00", "12:00:00");
        const std::vector<std::string> openers = {
            "BEGIN",
            "BEGIN; UPDATE tsdata SET value = 5 WHERE tag_id = 2",
            "BEGIN ISOLATION LEVEL REPEATABLE READ; SELECT count(*) FROM tsdata",
        };
        for (const std::string& opener : openers) {
            query(conn.get(), opener);
            QVERIFY2(!error_of(conn.get(), call).empty(), opener.c_str());
            // ROLLBACK ends each opened block, so the next opener starts outside a transaction.
            query(conn.get(), "ROLLBACK");
        }
        // Several statements in one query string form a block too.
        QVERIFY(!error_of(conn.get(), "SELECT 1; " + call).empty());
        // No failed call materialized anything.
        QCOMPARE(int(buckets(conn.get(), "tsdata_hourly", "bucket_hour").size()), 0);

        QCOMPARE(error_of(conn.get(), call), std::string());
        // Outside a block the same call succeeds and fills three buckets: hour 600 for tags 1 and
        // 2, and hour 660 for tag 1.
        QCOMPARE(int(buckets(conn.get(), "tsdata_hourly", "bucket_hour").size()), 3);
    }

    // Like a materialized view, only the aggregate's owner refreshes it.
    void refresh_checks_ownership()
    {
        ScratchRole role("refresh");
        ScratchDatabase db("refresh_owner");
        PgConnPtr conn = open_connection(db.name());
        query(conn.get(), kSamples);
        const std::string call = refresh("tsdata_hourly", "10:00:00", "12:00:00");

        query(conn.get(), "SET ROLE " + role.name());
        // 42501 is the standard SQLSTATE for insufficient privilege.
        QCOMPARE(sqlstate_of(conn.get(), call), std::string("42501"));
        std::string error = error_of(conn.get(), call);
        QVERIFY2(error.find("must be owner of view tsdata_hourly") != std::string::npos, error.c_str());
        // Inside a block the owner check comes first.
        query(conn.get(), "BEGIN");
        error = error_of(conn.get(), call);
        QVERIFY2(error.find("must be owner of view tsdata_hourly") != std::string::npos, error.c_str());
        query(conn.get(), "ROLLBACK");

        // The owner needs no superuser.
        query(conn.get(), "RESET ROLE");
        // The extension hands the materialization to the aggregate's new owner too.
        query(conn.get(), "ALTER VIEW tsdata_hourly OWNER TO " + role.name());
        // The materialization table gets the new owner as well, so that the refresh runs under the
        // role.
        query(conn.get(), "ALTER TABLE _timescaledb_internal._materialized_hypertable_3 OWNER TO " + role.name());
        query(conn.get(), "SET ROLE " + role.name());
        QCOMPARE(error_of(conn.get(), call), std::string());
        // A zero-length window on tsdata_daily reports the ownership error, not the window error,
        // so ownership is checked first.
        QCOMPARE(sqlstate_of(conn.get(), refresh("tsdata_daily", "00:00:00", "00:00:00")), std::string("42501"));
        query(conn.get(), "RESET ROLE");
        QCOMPARE(int(buckets(conn.get(), "tsdata_hourly", "bucket_hour").size()), 3);
    }

    void forced_failure_of_one_aggregate()
    {
        ScratchDatabase db("refresh_fail");
        PgConnPtr conn = open_connection(db.name());
        query(conn.get(), kSamples);
        // velk.fail names one aggregate, so only the refresh of tsdata_hourly fails while the
        // others still run.
        query(conn.get(), "SET velk.fail = 'refresh:tsdata_hourly'");
        QCOMPARE(error_of(conn.get(), refresh("tsdata_minutely", "10:00:00", "12:00:00")), std::string());
        std::string error = error_of(conn.get(), refresh("tsdata_hourly", "10:00:00", "12:00:00"));
        QVERIFY2(error.find("forced failure of refresh(tsdata_hourly)") != std::string::npos, error.c_str());
        // The failed refresh leaves hourly empty, while the earlier minutely refresh keeps its
        // rows.
        QCOMPARE(int(buckets(conn.get(), "tsdata_hourly", "bucket_hour").size()), 0);
        QVERIFY(!buckets(conn.get(), "tsdata_minutely", "bucket_minute").empty());
    }
};

// No QApplication is created; these tests only use server connections.
QTEST_APPLESS_MAIN(TestAggregates)
#include "test_aggregates.moc"
