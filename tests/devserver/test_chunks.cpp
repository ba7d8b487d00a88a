// The chunk catalogue of the TimescaleDB stand-in and compress_chunk.
#include "test_server.h"

#include <QtTest>

using namespace test_support;

namespace {

// Columns in the order the CSV lines below give them: time, tag, value, quality. Under the csv
// format an empty unquoted field loads as NULL.
const char* kCopy = "COPY tsdata (time_stamp, tag_id, value, value_quality) FROM STDIN WITH (FORMAT csv)";

// Chunk ranges as Unix seconds, oldest first.
std::vector<std::vector<std::string>> chunk_ranges(PGconn* conn)
{
    // Each row is [start, end] as strings. Extracting epoch seconds makes the rows comparable with
    // range() whatever the session time zone is.
    return query(conn,
        "SELECT extract(epoch FROM range_start)::bigint, extract(epoch FROM range_end)::bigint "
        "FROM timescaledb_information.chunks WHERE hypertable_name = 'tsdata' ORDER BY range_start");
}

// The row chunk_ranges shows for a chunk that starts at start and lasts 7 * 86400 = 604800
// seconds. For example, range(kWeek) gives {"1704326400", "1704931200"}.
std::vector<std::string> range(long long start)
{
    return {std::to_string(start), std::to_string(start + 7 * 86400)};
}

// 2024-01-04 00:00 UTC, a Thursday: a chunk boundary, as the Unix epoch began on one.
const long long kWeek = 1704326400;

}  // namespace

// Each private slot runs as a separate test, in declaration order. QTEST_APPLESS_MAIN at the end
// builds no application object.
class TestChunks : public QObject {
    Q_OBJECT
private slots:
    void copy_and_insert_make_epoch_aligned_chunks()
    {
        ScratchDatabase db("chunks");
        PgConnPtr conn = open_connection(db.name());
        // A fresh copy of the template has no chunks, so every range below comes from this test's
        // own writes.
        QCOMPARE(int(chunk_ranges(conn.get()).size()), 0);

        // A second before and at the boundary, and a sample two weeks on.
        copy_in(conn.get(), kCopy,
                "2024-01-03 23:59:59+00,1,1.5,256\n"
                "2024-01-04 00:00:00+00,1,2.5,\n"
                "2024-01-17 12:00:00+00,2,,0\n");
        // The sample at 23:59:59 on the 3rd falls in the week starting kWeek - 604800. The one at
        // midnight opens kWeek's own chunk. The one on the 17th lies between kWeek + 604800 and
        // kWeek + 1209600.
        auto expected = std::vector<std::vector<std::string>>{
            range(kWeek - 7 * 86400), range(kWeek), range(kWeek + 7 * 86400)};
        QCOMPARE(chunk_ranges(conn.get()), expected);

        // Into a known chunk: nothing new; into a new week: one more.
        query(conn.get(), "INSERT INTO tsdata VALUES ('2024-01-05 00:00:00+00', 3, 1, 256)");
        // 2024-01-05 lies inside kWeek's chunk, so the list must stay as it was.
        QCOMPARE(chunk_ranges(conn.get()), expected);
        // Both rows fall in the same new week, so a multi-row insert must create one chunk, not
        // one per row.
        query(conn.get(), "INSERT INTO tsdata VALUES ('2024-02-01 00:00:00+00', 3, 1, 256), "
                          "('2024-02-01 00:00:01+00', 3, 1, 256)");
        // 2024-02-01 00:00 is exactly kWeek + 28 days, a boundary, so the chunk starts there. The
        // three weeks in between stay without chunks.
        expected.push_back(range(kWeek + 4 * 7 * 86400));
        QCOMPARE(chunk_ranges(conn.get()), expected);

        // Every sample lies in exactly one chunk.
        auto misplaced = query(conn.get(),
            "SELECT count(*) FROM tsdata t WHERE (SELECT count(*) FROM timescaledb_information.chunks c "
            "WHERE t.time_stamp >= c.range_start AND t.time_stamp < c.range_end) <> 1");
        // The correlated subquery counts the chunks whose half-open range [start, end) holds a
        // sample. A result of zero rules out both gaps and overlaps, including at the boundary
        // second.
        QCOMPARE(misplaced.at(0).at(0), std::string("0"));

        // Names as the extension gives them, each with a table for a regclass cast.
        auto names = query(conn.get(),
            "SELECT chunk_name, chunk_schema, "
            "('_timescaledb_internal.' || chunk_name)::regclass::text, is_compressed "
            "FROM timescaledb_information.chunks ORDER BY chunk_name");
        // Three chunks come from the COPY and one from the February insert.
        QCOMPARE(int(names.size()), 4);
        // Only the shape of the name is checked, so the test does not depend on which ids the
        // chunks received.
        QRegularExpression pattern("^_hyper_1_\\d+_chunk$");
        for (const auto& row : names) {
            QVERIFY2(pattern.match(QString::fromStdString(row[0])).hasMatch(), row[0].c_str());
            QCOMPARE(row[1], std::string("_timescaledb_internal"));
            // The regclass cast raises an error for a name with no table, so reaching this compare
            // shows that each listed chunk has its table. Its text must be the schema-qualified
            // name.
            QCOMPARE(row[2], "_timescaledb_internal." + row[0]);
            // Inserts and COPY never mark a chunk compressed. PostgreSQL prints booleans as "t"
            // and "f".
            QCOMPARE(row[3], std::string("f"));
        }
        auto overview = query(conn.get(),
            "SELECT hypertable_schema, hypertable_name, num_chunks FROM timescaledb_information.hypertables");
        // The hypertables view must agree with the chunk view on the count, with tsdata as the
        // only hypertable.
        QCOMPARE(overview, (std::vector<std::vector<std::string>>{{"public", "tsdata", "4"}}));
    }

    void failed_or_rolled_back_copy_leaves_no_chunk()
    {
        ScratchDatabase db("chunks_rollback");
        PgConnPtr conn = open_connection(db.name());
        // This committed chunk, for the week of 2024-01-04, must survive every later step until
        // the TRUNCATE.
        query(conn.get(), "INSERT INTO tsdata VALUES ('2024-01-05 00:00:00+00', 1, 1, 256)");

        // Chunks are made inside the open transaction, so the March chunk is visible here and must
        // vanish with the rollback.
        query(conn.get(), "BEGIN");
        copy_in(conn.get(), kCopy, "2024-03-01 00:00:00+00,1,1,256\n");
        auto inside = query(conn.get(), "SELECT chunk_name FROM timescaledb_information.chunks "
                                        "WHERE range_start > '2024-02-01 00:00:00+00'");
        QCOMPARE(int(inside.size()), 1);
        query(conn.get(), "ROLLBACK");
        // Only the committed January chunk is left.
        QCOMPARE(int(chunk_ranges(conn.get()).size()), 1);
        auto table = query(conn.get(), "SELECT to_regclass('_timescaledb_internal." + inside[0][0] + "')");
        // to_regclass gives NULL instead of raising for a missing name, and NULL arrives here as
        // an empty string. This shows the table itself went with the rollback, not just its
        // catalogue row.
        QCOMPARE(table.at(0).at(0), std::string(""));

        // A duplicate key fails the whole COPY, its new week included.
        bool failed = false;
        try {
            // The two rows share time stamp and tag_id, so the second hits a unique key. The April
            // chunk, already made for the first row in the same statement, must be undone with it.
            copy_in(conn.get(), kCopy, "2024-04-01 00:00:00+00,1,1,256\n2024-04-01 00:00:00+00,1,2,256\n");
        } catch (const std::runtime_error& e) {
            // Only a message naming a duplicate key sets failed. Any other runtime_error fails the
            // test, and other exception types escape it.
            failed = QString(e.what()).contains("duplicate key");
        }
        QVERIFY(failed);
        // The failed COPY took its April chunk with it, so only the January chunk remains.
        QCOMPARE(int(chunk_ranges(conn.get()).size()), 1);

        // Truncating the samples drops the chunks with their tables.
        query(conn.get(), "TRUNCATE tsdata");
        // TRUNCATE empties the catalogue as well as the samples.
        QCOMPARE(int(chunk_ranges(conn.get()).size()), 0);
        // In C++, "\\_" becomes \_ in SQL, which LIKE reads as a literal underscore. So only
        // tables starting with _hyper_ are counted.
        auto leftovers = query(conn.get(), "SELECT count(*) FROM pg_tables WHERE schemaname = "
                                           "'_timescaledb_internal' AND tablename LIKE '\\_hyper\\_%'");
        QCOMPARE(leftovers.at(0).at(0), std::string("0"));
    }

    void compress_chunk_marks_and_refuses()
    {
        ScratchDatabase db("compress");
        PgConnPtr conn = open_connection(db.name());
        query(conn.get(), "INSERT INTO tsdata VALUES ('2024-01-05 00:00:00+00', 1, 1, 256), "
                          "('2024-01-12 00:00:00+00', 1, 1, 256)");
        auto chunks = query(conn.get(), "SELECT chunk_schema || '.' || chunk_name, chunk_name "
                                        "FROM timescaledb_information.chunks ORDER BY range_start");
        // Qualified names are passed to the calls. The bare names appear in the expected messages.
        const std::string first = chunks.at(0).at(0);
        const std::string second = chunks.at(1).at(0);
        const std::string first_name = chunks.at(0).at(1);
        const std::string second_name = chunks.at(1).at(1);

        // Untyped parameter, as the import passes the qualified name.
        auto result = query(conn.get(), "SELECT compress_chunk($1)", {first});
        // The call returns the chunk it was given, in the same text form. From here on the first
        // chunk is compressed, which the cases rely on.
        QCOMPARE(result.at(0).at(0), first);

        // Each case runs twice below, once for its SQLSTATE and once for its message, so success
        // cases must leave the state unchanged. An empty error matches any message, because
        // find("") returns 0.
        struct Case {
            std::string sql;
            std::string sqlstate;  // "" for success
            std::string error;
        };
        // The second argument, if_not_compressed (if_compressed for decompress_chunk), can be true
        // or left out to make a repeat a no-op. False makes a repeat a 42710 duplicate_object
        // error. A parameter named chunk does not exist, so no function matches (42883). A table
        // that is not a chunk gives 42704. A name with no table already fails in the regclass cast
        // (42P01).
        const std::vector<Case> cases = {
            {"SELECT compress_chunk('" + first + "')", "", ""},
            {"SELECT compress_chunk('" + first + "', true)", "", ""},
            {"SELECT compress_chunk(uncompressed_chunk => '" + first + "', if_not_compressed => true)", "", ""},
            {"SELECT compress_chunk('" + first + "', false)", "42710",
             "chunk \"" + first_name + "\" is already compressed"},
            {"SELECT compress_chunk(chunk => '" + first + "')", "42883", "does not exist"},
            {"SELECT compress_chunk('public.tsdata')", "42704", "chunk not found"},
            {"SELECT compress_chunk('public.units')", "42704", "chunk not found"},
            {"SELECT compress_chunk('_timescaledb_internal._hyper_1_999_chunk')", "42P01", "does not exist"},
            {"SELECT decompress_chunk(uncompressed_chunk => '" + second + "', if_compressed => true)", "", ""},
            {"SELECT decompress_chunk('" + second + "', false)", "42710",
             "chunk \"" + second_name + "\" is not compressed"},
            {"SELECT decompress_chunk('public.tags')", "42704", "chunk not found"},
        };
        for (const Case& c : cases) {
            QCOMPARE(QString::fromStdString(sqlstate_of(conn.get(), c.sql)), QString::fromStdString(c.sqlstate));
            std::string error = error_of(conn.get(), c.sql);
            QVERIFY2(error.find(c.error) != std::string::npos, (c.sql + ": " + error).c_str());
        }

        auto flags = query(conn.get(), "SELECT is_compressed FROM timescaledb_information.chunks "
                                       "ORDER BY range_start");
        // Only the first chunk is compressed. decompress_chunk with if_compressed left the
        // uncompressed second chunk as it was.
        QCOMPARE(flags, (std::vector<std::vector<std::string>>{{"t"}, {"f"}}));
        // With false, this succeeds only because the second chunk is not yet compressed.
        query(conn.get(), "SELECT compress_chunk('" + second + "', false)");
        auto count = query(conn.get(), "SELECT count(*) FROM timescaledb_information.chunks WHERE is_compressed");
        QCOMPARE(count.at(0).at(0), std::string("2"));
    }

    // A chunk moved to another schema or renamed is still the same chunk, under
    // its new name in the view, as with the extension's catalogue.
    void chunks_follow_their_tables()
    {
        ScratchDatabase db("chunks_moved");
        PgConnPtr conn = open_connection(db.name());
        query(conn.get(), "INSERT INTO tsdata VALUES ('2024-01-05 00:00:00+00', 1, 1, 256), "
                          "('2024-01-12 00:00:00+00', 1, 1, 256)");
        // The earliest chunk is the week of 2024-01-04, which holds the 5 January row.
        const std::string first = query_value(conn.get(), "SELECT chunk_name FROM timescaledb_information.chunks "
                                                          "ORDER BY range_start LIMIT 1");
        query(conn.get(), "CREATE SCHEMA \"Archive\"");
        // Both changes go through ALTER TABLE alone, so the view must follow the table itself. The
        // mixed-case name with a space needs its quotes at every use.
        query(conn.get(), "ALTER TABLE _timescaledb_internal." + first + " SET SCHEMA \"Archive\"");
        query(conn.get(), "ALTER TABLE \"Archive\"." + first + " RENAME TO \"Week One\"");
        auto names = query(conn.get(), "SELECT chunk_schema, chunk_name FROM timescaledb_information.chunks "
                                       "ORDER BY range_start");
        // Only the moved chunk changes. The second keeps the internal schema.
        QCOMPARE(names.at(0), (std::vector<std::string>{"Archive", "Week One"}));
        QCOMPARE(names.at(1).at(0), std::string("_timescaledb_internal"));

        // The call finds the chunk under its new quoted name. An empty error means success.
        QCOMPARE(error_of(conn.get(), "SELECT compress_chunk('\"Archive\".\"Week One\"')"), std::string());
        QCOMPARE(query_value(conn.get(), "SELECT is_compressed FROM timescaledb_information.chunks "
                                         "WHERE chunk_name = 'Week One'"), std::string("t"));
        // The old name has no table any more, so the regclass cast fails with 42P01, as for any
        // missing table.
        QCOMPARE(sqlstate_of(conn.get(), "SELECT compress_chunk('_timescaledb_internal." + first + "')"),
                 std::string("42P01"));

        query(conn.get(), "TRUNCATE tsdata");
        // TRUNCATE drops a chunk's table in whatever schema it now lives.
        QCOMPARE(query_value(conn.get(), "SELECT to_regclass('\"Archive\".\"Week One\"')"), std::string());
    }

    // The extension lets only the hypertable's owner compress and decompress.
    void compress_chunk_checks_ownership()
    {
        ScratchRole role("compress");
        ScratchDatabase db("compress_owner");
        PgConnPtr conn = open_connection(db.name());
        query(conn.get(), "INSERT INTO tsdata VALUES ('2024-01-05 00:00:00+00', 1, 1, 256)");
        // The only chunk, qualified for the calls below. It was created by the connecting user,
        // before any role change.
        const std::string chunk = query_value(conn.get(), "SELECT chunk_schema || '.' || chunk_name "
                                                          "FROM timescaledb_information.chunks");

        // SET ROLE keeps the session but checks privileges as the scratch role.
        query(conn.get(), "SET ROLE " + role.name());
        for (const char* call : {"compress_chunk", "decompress_chunk"}) {
            const std::string sql = std::string("SELECT ") + call + "('" + chunk + "')";
            // 42501 is insufficient_privilege. The message names the hypertable, so ownership is
            // checked on tsdata, not on the chunk.
            QCOMPARE(sqlstate_of(conn.get(), sql), std::string("42501"));
            std::string error = error_of(conn.get(), sql);
            QVERIFY2(error.find("must be owner of hypertable \"tsdata\"") != std::string::npos, error.c_str());
        }
        // No chunk is a chunk for anyone.
        QCOMPARE(sqlstate_of(conn.get(), "SELECT compress_chunk('public.units')"), std::string("42704"));

        // The owner needs no superuser.
        query(conn.get(), "RESET ROLE");
        // Ownership is changed as the connecting user after RESET ROLE, not as the scratch role.
        query(conn.get(), "ALTER TABLE tsdata OWNER TO " + role.name());
        query(conn.get(), "SET ROLE " + role.name());
        // The same role now succeeds, so being the owner is enough.
        QCOMPARE(error_of(conn.get(), "SELECT compress_chunk('" + chunk + "')"), std::string());
        query(conn.get(), "RESET ROLE");
        QCOMPARE(query_value(conn.get(), "SELECT is_compressed FROM timescaledb_information.chunks"),
                 std::string("t"));
    }

    // UPDATE and DELETE of rows in compressed chunks count per transaction
    // against timescaledb.max_tuples_decompressed_per_dml_transaction.
    void decompression_limit_per_transaction()
    {
        // The limit counts only rows in compressed chunks. An UPDATE or DELETE in an autocommit
        // statement is a transaction of its own.
        ScratchDatabase db("decompress_limit");
        PgConnPtr conn = open_connection(db.name());
        const char* limit_error = "tuple decompression limit exceeded by operation";
        // Five rows in each of two weeks; the first week's chunk compressed.
        query(conn.get(), "INSERT INTO tsdata SELECT timestamptz '2024-01-05 00:00:00+00' + w * interval '7 days' "
                          "+ i * interval '1 hour', 1, i, 256 FROM generate_series(0, 1) w, generate_series(1, 5) i");
        query(conn.get(), "SELECT compress_chunk(format('%I.%I', chunk_schema, chunk_name)::regclass) "
                          "FROM timescaledb_information.chunks WHERE range_start = '2024-01-04 00:00:00+00'");
        // This condition matches exactly the rows of the compressed chunk, which ends on
        // 2024-01-11.
        const std::string in_first = "time_stamp < '2024-01-11 00:00:00+00'";

        query(conn.get(), "SET timescaledb.max_tuples_decompressed_per_dml_transaction = 3");
        // The second week's chunk is not compressed, so deleting its five rows counts nothing.
        QCOMPARE(error_of(conn.get(), "DELETE FROM tsdata WHERE NOT (" + in_first + ")"), std::string());
        // Three rows reach the limit of 3 without passing it, so hitting the limit exactly is
        // allowed.
        QCOMPARE(error_of(conn.get(), "UPDATE tsdata SET value = 0 WHERE " + in_first + " AND value <= 3"),
                 std::string());
        // Within one transaction the counts add up: 1 row (value 4) + 1 row (value 5) = 2. The
        // three rows set to 0 above then bring the total to 5, past 3, so the third statement
        // fails with 53400 (configuration_limit_exceeded).
        query(conn.get(), "BEGIN");
        query(conn.get(), "UPDATE tsdata SET value = 1 WHERE " + in_first + " AND value = 4");
        query(conn.get(), "DELETE FROM tsdata WHERE " + in_first + " AND value = 5");
        QCOMPARE(sqlstate_of(conn.get(), "DELETE FROM tsdata WHERE " + in_first + " AND value = 0"),
                 std::string("53400"));
        // The error aborted the transaction. The rollback also undoes the update and the delete
        // before it.
        query(conn.get(), "ROLLBACK");
        // Five first-week rows remain: the two changes were rolled back, and the second week was
        // deleted earlier.
        QCOMPARE(query_value(conn.get(), "SELECT count(*) FROM tsdata"), std::string("5"));

        // The default limit is 100,000; 0 lifts it; inserts are never counted.
        query(conn.get(), "RESET timescaledb.max_tuples_decompressed_per_dml_transaction");
        // 99,998 rows one second apart end about 27.8 hours after the 5th, so all of them fall in
        // the compressed chunk.
        query(conn.get(), "INSERT INTO tsdata SELECT timestamptz '2024-01-05 00:00:00+00' + i * interval '1 second', "
                          "2, 1, 256 FROM generate_series(1, 99998) i");
        // The 99,998 rows plus the three rows with value 0 make 100,001, one past the default
        // limit.
        std::string error = error_of(conn.get(), "DELETE FROM tsdata WHERE tag_id = 2 OR value = 0");
        QVERIFY2(error.find(limit_error) != std::string::npos, error.c_str());
        // The 99,998 rows alone stay within the default limit.
        QCOMPARE(error_of(conn.get(), "DELETE FROM tsdata WHERE tag_id = 2"), std::string());
        query(conn.get(), "SET timescaledb.max_tuples_decompressed_per_dml_transaction = 0");
        query(conn.get(), "INSERT INTO tsdata SELECT timestamptz '2024-01-05 00:00:00+00' + i * interval '1 second', "
                          "2, 1, 256 FROM generate_series(1, 100001) i");
        // 100,001 rows would exceed the default limit, but with the limit at 0 the delete goes
        // through.
        QCOMPARE(error_of(conn.get(), "DELETE FROM tsdata WHERE tag_id = 2"), std::string());

        // TRUNCATE decompresses nothing.
        query(conn.get(), "SET timescaledb.max_tuples_decompressed_per_dml_transaction = 1");
        // Even with a limit of 1, TRUNCATE removes the compressed rows without error.
        QCOMPARE(error_of(conn.get(), "TRUNCATE tsdata"), std::string());
        QCOMPARE(query_value(conn.get(), "SELECT count(*) FROM tsdata"), std::string("0"));
    }

    void forced_failure_of_one_chunk()
    {
        ScratchDatabase db("compress_fail");
        PgConnPtr conn = open_connection(db.name());
        // Samples on 5, 12 and 19 January, one in each weekly chunk, give three chunks.
        query(conn.get(), "INSERT INTO tsdata SELECT t, 1, 1, 256 FROM generate_series("
                          "timestamptz '2024-01-05 00:00:00+00', '2024-01-20 00:00:00+00', '1 week') t");
        auto names = query(conn.get(), "SELECT chunk_name FROM timescaledb_information.chunks ORDER BY range_start");
        QCOMPARE(int(names.size()), 3);

        // The form 'compress_chunk:<name>' aims the forced failure at the middle chunk only.
        query(conn.get(), "SET velk.fail = 'compress_chunk:" + names[1][0] + "'");
        std::vector<std::string> errors;
        // Every chunk is tried, which shows that one failure blocks neither the chunk before it
        // nor the chunk after it.
        for (const auto& row : names)
            errors.push_back(error_of(conn.get(), "SELECT compress_chunk('_timescaledb_internal." + row[0] + "')"));
        QCOMPARE(errors[0], std::string());
        QVERIFY2(errors[1].find("forced failure of compress_chunk(" + names[1][0] + ")") != std::string::npos,
                 errors[1].c_str());
        QCOMPARE(errors[2], std::string());

        // Without a target every chunk fails; an empty setting fails none.
        query(conn.get(), "SELECT decompress_chunk('_timescaledb_internal." + names[0][0] + "')");
        // The first chunk was decompressed above, so this call would otherwise succeed. The
        // setting is a comma-separated list, and a compress_chunk entry without a target fails
        // every chunk.
        query(conn.get(), "SET velk.fail = 'install_policies, compress_chunk'");
        QVERIFY(!error_of(conn.get(), "SELECT compress_chunk('_timescaledb_internal." + names[0][0] + "')").empty());
        // An empty setting turns the switch off.
        query(conn.get(), "SET velk.fail = ''");
        QCOMPARE(error_of(conn.get(), "SELECT compress_chunk('_timescaledb_internal." + names[0][0] + "')"),
                 std::string());
    }
};

QTEST_APPLESS_MAIN(TestChunks)
#include "test_chunks.moc"
