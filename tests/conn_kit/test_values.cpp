// Display texts and type names of result cells, and execute_query's contract.
#include "conn_fixture.h"
#include "conn_kit/data_formatter.h"
#include "conn_kit/type_mapper.h"

#include <vector>

using test_support::ScratchDatabase;

namespace {

// One case per result column: one_select_of_many_types puts every case into a single SELECT and
// checks the cell text and type name that execute_query returns for it.
struct CellCase {
    // Names the case in failure messages; it is never sent to the server.
    const char* label;
    // SQL pasted verbatim into the select list, so it must stand alone and need no FROM clause.
    const char* expression;
    // Exact expected cell text, compared byte for byte; "[null]" is what both a SQL null and a
    // jsonb null show.
    const char* text;
    // Expected type name; array types carry a leading underscore, as in "_int4", while enum types
    // appear under their declared names.
    const char* type;
};

// The server runs in Asia/Shanghai: the timestamptz shows that wall clock.
const CellCase CELLS[] = {
    {"sql null", "NULL::integer", "[null]", "integer"},
    {"jsonb null", "'null'::jsonb", "[null]", "jsonb"},
    {"jsonb object keeps server order", "'{\"bb\": 1, \"a\": \"名\"}'::jsonb", "{\"a\":\"名\",\"bb\":1}", "jsonb"},
    {"json object keeps written order", "'{\"b\": 1, \"a\": [1, 2.50, \"x\", null, true]}'::json",
     "{\"b\":1,\"a\":[1,2.5,\"x\",null,true]}", "json"},
    {"json escapes", "'{\"q\": \"a\\\"b\\\\c\\n\\u0001\"}'::json", "{\"q\":\"a\\\"b\\\\c\\n\\u0001\"}", "json"},
    {"jsonb numbers", "'{\"n\": 9007199254740993, \"f\": 1e-7, \"g\": 1.0}'::jsonb", "{\"f\":1e-07,\"g\":1.0,\"n\":9007199254740993}", "jsonb"},
    {"jsonb integers beyond 64 bits", "'{\"n\": 123456789012345678901234567890, \"m\": [-9223372036854775809, 2.5]}'::jsonb",
     "{\"m\":[-9223372036854775809,2.5],\"n\":123456789012345678901234567890}", "jsonb"},
    {"json numbers as written", "'[36893488147419103233, 1e400, -1e99999999999999999999, 1E2]'::json",
     "[36893488147419103233, inf, -inf, 100.0]", "json"},
    {"jsonb 30-digit integer", "'-123456789012345678901234567890'::jsonb", "-123456789012345678901234567890", "jsonb"},
    {"jsonb array elements", "ARRAY['18446744073709551616'::jsonb, '1'::jsonb]", "[18446744073709551616, 1]", "_jsonb"},
    {"jsonb array is a list", "'[1, \"a\", null, true, {\"k\": \"v\"}]'::jsonb", "[1, 'a', None, True, {'k': 'v'}]", "jsonb"},
    {"jsonb text", "'\"纯 文本\"'::jsonb", "纯 文本", "jsonb"},
    {"jsonb integer", "'5'::jsonb", "5", "jsonb"},
    {"jsonb real", "'2.50'::jsonb", "2.5", "jsonb"},
    {"jsonb true", "'true'::jsonb", "true", "jsonb"},
    {"timestamptz fraction cut", "'2024-03-05 06:07:08.987654+00'::timestamptz", "2024-03-05 14:07:08", "timestamptz"},
    {"timestamp", "'2024-12-31 23:59:59.999999'::timestamp", "2024-12-31 23:59:59", "timestamp"},
    {"timestamp infinity", "'infinity'::timestamp", "infinity", "timestamp"},
    {"date", "'2024-02-29'::date", "2024-02-29", "date"},
    {"boolean true", "true", "true", "boolean"},
    {"boolean false", "false", "false", "boolean"},
    {"real whole", "23::real", "23.0", "real"},
    {"real tenth", "0.1::real", "0.1", "real"},
    {"real small", "'1.5e-05'::real", "1.5e-05", "real"},
    {"double big", "1e20::double precision", "1e+20", "double precision"},
    {"double 1e16", "1e16::double precision", "1e+16", "double precision"},
    {"double below 1e16", "123456789012345.6::double precision", "123456789012345.6", "double precision"},
    {"double nan", "'NaN'::double precision", "nan", "double precision"},
    {"double -inf", "'-Infinity'::double precision", "-inf", "double precision"},
    {"numeric kept", "12.50::numeric", "12.50", "numeric"},
    {"smallint", "(-5)::smallint", "-5", "smallint"},
    {"bigint", "9223372036854775807::bigint", "9223372036854775807", "bigint"},
    {"oid", "5::oid", "5", "oid"},
    {"char keeps blanks", "'ab'::char(5)", "ab   ", "char"},
    {"text untouched", "'  x '::text", "  x ", "text"},
    {"varchar", "'v'::varchar(9)", "v", "varchar"},
    {"name", "'n'::name", "n", "name"},
    {"time", "'07:08:09'::time", "07:08:09", "time"},
    {"time fraction", "'07:08:09.5'::time", "07:08:09.500000", "time"},
    {"timetz", "'07:08:09+05:30'::timetz", "07:08:09+05:30", "timetz"},
    {"timetz hours only", "'07:08:09.25-03'::timetz", "07:08:09.250000-03:00", "timetz"},
    {"uuid", "'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "uuid"},
    {"inet", "'192.168.0.1/24'::inet", "192.168.0.1/24", "inet"},
    {"cidr", "'10.0.0.0/8'::cidr", "10.0.0.0/8", "cidr"},
    {"macaddr", "'08:00:2b:01:02:03'::macaddr", "08:00:2b:01:02:03", "macaddr"},
    {"int array", "ARRAY[1, NULL, 3]", "[1, None, 3]", "_int4"},
    {"text array", "ARRAY['a', 'it''s', 'b c', 'q\"\\']", "['a', \"it's\", 'b c', 'q\"\\\\']", "_text"},
    {"double array", "ARRAY[23, 0.1]::float8[]", "[23.0, 0.1]", "_float8"},
    {"bool array", "ARRAY[true, false]", "[True, False]", "_bool"},
    {"nested array", "ARRAY[[1, 2], [3, 4]]", "[[1, 2], [3, 4]]", "_int4"},
    {"empty array", "'{}'::int[]", "[]", "_int4"},
    {"enum", "'MAINTENANCE'::status_enum", "MAINTENANCE", "status_enum"},
    {"enum array stays server text", "ARRAY['ACTIVE', 'ERROR']::status_enum[]", "{ACTIVE,ERROR}", "_status_enum"},
    {"interval", "'1 day 02:00:00'::interval", "1 day 02:00:00", "interval"},
    {"bytea", "'\\x0102'::bytea", "\\x0102", "bytea"},
};

}  // namespace

// Every test shares one scratch database and one connection opened in initTestCase, so a failing
// statement must leave conn_ usable for the tests after it.
class TestValues : public QObject {
    Q_OBJECT

    std::unique_ptr<ScratchDatabase> db_;
    std::shared_ptr<PostgreSQLConnection> conn_;

private slots:
    // Puts per-database defaults in place before connecting, so the texts in CELLS match only if
    // connect sets the date style and client encoding itself.
    void initTestCase()
    {
        db_ = std::make_unique<ScratchDatabase>("values");
        // Server defaults that would change the texts if connect did not set its own.
        auto admin = test_support::open_connection("postgres");
        test_support::query(admin.get(), "ALTER DATABASE " + quote_ident(admin.get(), db_->name()) +
                                             " SET DateStyle = 'SQL, DMY'");
        test_support::query(admin.get(), "ALTER DATABASE " + quote_ident(admin.get(), db_->name()) +
                                             " SET client_encoding = 'LATIN1'");
        // Must follow both ALTER DATABASE statements, because such settings apply only to sessions
        // started afterwards.
        conn_ = connected(db_->name());
    }

    void cleanupTestCase()
    {
        // Closes the session before the ScratchDatabase is destroyed on the next line.
        conn_->disconnect();
        db_.reset();
    }

    void one_select_of_many_types()
    {
        // For example, the first two cases build "SELECT NULL::integer AS c0, 'null'::jsonb AS
        // c1"; the alias index ties each column back to its case.
        std::string sql = "SELECT ";
        // The conditional puts a comma before every expression except the first.
        for (std::size_t i = 0; i < std::size(CELLS); ++i)
            sql += std::string(i ? ", " : "") + CELLS[i].expression + " AS c" + std::to_string(i);
        QueryResult result = conn_->execute_query(sql);
        // All expressions sit in one select list, so there is exactly one row, with one cell and
        // one type per case.
        QCOMPARE(result.rows.size(), std::size_t(1));
        QCOMPARE(result.rows[0].size(), std::size(CELLS));
        QCOMPARE(result.column_types.size(), std::size(CELLS));
        for (std::size_t i = 0; i < std::size(CELLS); ++i) {
            const QString label = QString::fromUtf8(CELLS[i].label);
            QCOMPARE(QString::fromStdString(result.column_names[i]), QString("c%1").arg(i));
            // On a mismatch the message shows the case label and the text actually returned.
            QVERIFY2(result.rows[0][i] == CELLS[i].text,
                     qPrintable(label + ": " + QString::fromStdString(result.rows[0][i])));
            QVERIFY2(result.column_types[i] == CELLS[i].type,
                     qPrintable(label + ": " + QString::fromStdString(result.column_types[i])));
        }
    }

    void type_names_without_statement()
    {
        // A closed connection can run nothing, so these come from the table alone.
        auto closed = connected(db_->name());
        // Taken before disconnect, so the driver object outlives the open session and can be
        // passed while closed.
        std::shared_ptr<DriverConnection> driver = closed->connection();
        closed->disconnect();
        COMPARE_TEXT(PostgreSQLTypeMapper::get_type_name(1184, driver.get()), "timestamptz");
        COMPARE_TEXT(PostgreSQLTypeMapper::get_type_name(701), "double precision");
        // 1186 is not in TYPE_MAP, so with no driver the fallback text carries the raw number.
        COMPARE_TEXT(PostgreSQLTypeMapper::get_type_name(1186), "unknown(1186)");
        // A closed driver gives the same fallback rather than a catalogue lookup or an error.
        COMPARE_TEXT(PostgreSQLTypeMapper::get_type_name(1186, driver.get()), "unknown(1186)");
        // Pins the size of the static table; adding or removing an entry must change this count.
        QCOMPARE(PostgreSQLTypeMapper::TYPE_MAP.size(), std::size_t(23));
    }

    void type_names_from_catalogue()
    {
        auto driver = conn_->connection();
        // With an open driver, a number missing from TYPE_MAP is looked up on the server, so 1186
        // now resolves to "interval".
        COMPARE_TEXT(PostgreSQLTypeMapper::get_type_name(1186, driver.get()), "interval");
        // A large unsigned number that no type has: the fallback prints it in full, without
        // wrapping to a negative value.
        COMPARE_TEXT(PostgreSQLTypeMapper::get_type_name(4294967000u, driver.get()), "unknown(4294967000)");
        QueryResult result = conn_->execute_query("SELECT 'MQTT'::protocol_enum, NULL::protocol_enum");
        // The type name comes from the column, so it is known even though the cell in column 1 is
        // null.
        COMPARE_TEXT(result.column_types[1], "protocol_enum");
        COMPARE_TEXT(result.rows[0][0], "MQTT");
    }

    void format_rows_shapes()
    {
        // An empty list of rows formats to an empty list.
        QVERIFY(PostgreSQLDataFormatter::format_rows(std::vector<std::vector<PostgreSQLDataFormatter::Value>>{}).empty());
        // Each Value pairs an optional text with a type code: "t" with PostgreSQL's boolean code
        // 16 becomes "true", the absent value becomes "[null]" whatever its code, and "7" with
        // code 23 stays "7".
        auto rows = PostgreSQLDataFormatter::format_rows(
            std::vector<std::vector<PostgreSQLDataFormatter::Value>>{{{"t", 16}, {std::nullopt, 25}, {"7", 23}}});
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(rows[0], (std::vector<std::string>{"true", "[null]", "7"}));
    }

    void result_shapes()
    {
        // The false condition yields zero rows, yet the column names and types still come from the
        // result description.
        QueryResult empty = conn_->execute_query("SELECT tag_id, tag_name FROM tags WHERE false");
        QVERIFY(empty.rows.empty());
        QCOMPARE(empty.column_names, (std::vector<std::string>{"tag_id", "tag_name"}));
        QCOMPARE(empty.column_types.size(), std::size_t(2));

        // Duplicate aliases are kept as the server sends them, and the unnamed third column gets
        // the server's "?column?".
        QueryResult twins = conn_->execute_query("SELECT 1 AS x, 2 AS x, 3");
        QCOMPARE(twins.column_names, (std::vector<std::string>{"x", "x", "?column?"}));

        // The percent signs must reach the server and come back untouched; 'velk%' LIKE 'velk%s'
        // is false because the pattern needs a final "s" that the text lacks.
        QueryResult percent = conn_->execute_query("SELECT 'velk%' LIKE 'velk%s', '100%'");
        QCOMPARE(percent.rows[0], (std::vector<std::string>{"false", "100%"}));
    }

    void failures_keep_the_connection()
    {
        // rfind(prefix, 0) == 0 is a starts-with test: the message is the fixed prefix followed by
        // the server's own error.
        const std::string syntax = failure_text([&] { conn_->execute_query("SELEC 1"); });
        QVERIFY2(syntax.rfind("查询执行失败: syntax error at or near \"SELEC\"", 0) == 0, syntax.c_str());
        // One statement only: nothing of a second one may run.
        const std::string two = failure_text([&] { conn_->execute_query("SELECT 1; SELECT 2"); });
        // Only the prefix is checked here, not the server's wording of the refusal.
        QVERIFY2(two.rfind("查询执行失败: ", 0) == 0, two.c_str());
        // Both failures leave the session open and able to run a further query.
        QVERIFY(conn_->is_connected());
        COMPARE_TEXT(conn_->execute_query("SELECT 1").rows[0][0], "1");
    }

    void update_without_returning_takes_effect_then_fails()
    {
        // Read first so the change made by the failing call can be measured.
        const std::string before = conn_->execute_query("SELECT retention_months FROM global_retention_config WHERE id").rows[0][0];
        const std::string text = failure_text([&] {
            // The statement returns no rows, and execute_query reports a failure, yet the update
            // is already applied, as the comparison below shows.
            conn_->execute_query("UPDATE global_retention_config SET retention_months = retention_months + 1 WHERE id");
        });
        // The message must carry some text after the prefix, not the prefix alone.
        QVERIFY2(text.rfind("查询执行失败: ", 0) == 0 && text.size() > std::string("查询执行失败: ").size(), text.c_str());
        const std::string after = conn_->execute_query("SELECT retention_months FROM global_retention_config WHERE id").rows[0][0];
        // For example, before "12" and after "13": the update took effect exactly once.
        QCOMPARE(std::stoi(after), std::stoi(before) + 1);
    }

    void chinese_text_round_trips()
    {
        // The database default client_encoding is LATIN1, which cannot hold these characters, so
        // the round trip passes only if the connection uses its own encoding.
        QueryResult result = conn_->execute_query("SELECT '数据库 ✓ 🐈‍⬛'::text");
        COMPARE_TEXT(result.rows[0][0], "数据库 ✓ 🐈‍⬛");
    }
};

// No QApplication is built, because these tests use no widgets.
QTEST_APPLESS_MAIN(TestValues)
#include "test_values.moc"
