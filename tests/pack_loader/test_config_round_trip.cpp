// The four configuration tables through a whole package: the hardest values of
// each column type, exported by the engine, imported by the import program into
// another database, and compared cell by cell with the server's own text.
#include "pack_writer/pack_writer.h"
#include "console_capture.h"
#include "round_trip.h"
#include "test_server.h"

#include <QTemporaryDir>
#include <QtTest>

#include <map>

using Json = nlohmann::ordered_json;
using test_support::query;

namespace {

// A sound row per table; each case replaces one of its values. The source
// columns that the import fills with defaults when empty hold values here.
struct TableBase {
    // Table name, spliced into both the INSERT and SELECT text.
    const char* table;
    // Key column; the base row uses key 1 and each case its own key.
    const char* key;
    // Their order fixes the column order of inserts and of the cells query.
    std::vector<std::pair<std::string, std::string>> values;  // column, SQL expression
};

// SQL literal with its quotes included, so it splices straight into insert values.
const std::string STAMP = "'2025-07-25 08:00:00+08'";

// Inserted with key 1 in this order, so the unit_id, metric_id and source_id of 1 that metrics and
// tags name already exist when those rows go in.
const TableBase BASES[] = {
    {"units", "unit_id",
     {{"unit_name", "'u'"}, {"unit_name_zh", "'单位'"}, {"unit_symbol", "'s'"}, {"unit_type", "'t'"},
      {"description", "'{\"d\": 1}'"}, {"created_at", STAMP}, {"updated_at", STAMP}}},
    {"metrics", "metric_id",
     {{"metric_name", "'m'"}, {"metric_name_zh", "'指标'"}, {"unit_id", "1"}, {"data_type", "'REAL'"},
      {"aggregation_method", "'NONE'"}, {"retention_policy", "'{\"days\": 30}'"}, {"description", "'{\"d\": 1}'"},
      {"created_at", STAMP}, {"updated_at", STAMP}}},
    {"sources", "source_id",
     {{"source_name", "'s'"}, {"source_type", "'T'"}, {"interval_msec", "5"}, {"status", "'ACTIVE'"},
      {"protocol", "'MQTT'"}, {"endpoint", "'e'"}, {"auth_config", "'{\"k\": \"v\"}'"},
      {"conn_policy", "'{\"r\": 1}'"}, {"created_at", STAMP}, {"updated_at", STAMP},
      {"description", "'\"x\"'"}}},
    {"tags", "tag_id",
     {{"tag_name", "'t'"}, {"description", "'{\"d\": 1}'"}, {"is_deleted", "false"}, {"metric_id", "1"},
      {"positive_error", "0.5"}, {"negative_error", "-0.5"}, {"source_id", "1"}, {"source_tagname", "'st'"},
      {"created_at", STAMP}, {"updated_at", STAMP}}},
};

// One hard value. `expect` is the imported cell as cell_sql shows it ("N" for
// null, "V" and the text otherwise); nullptr: exactly the source's cell.
struct Case {
    const char* table;
    const char* column;
    const char* value;  // SQL expression
    const char* expect = nullptr;
};

// Case i is inserted into its own table with key KEY_BASE + i, so CASES[0] becomes tags row 100;
// insert_sql replaces a column only if the base lists it.
const Case CASES[] = {
    // timestamptz, shown by the server at +08 (+08:05:43 before 1901)
    {"tags", "created_at", "'9999-12-31 23:59:59.999999+00'"},  // 10000-01-01 07:59:59.999999+08
    {"tags", "created_at", "'2025-07-25 08:00:00.12+08'"},
    {"tags", "created_at", "'infinity'"},
    {"tags", "updated_at", "'-infinity'"},
    {"tags", "updated_at", "'9999-12-31 16:00:00+00'"},
    {"units", "created_at", "'4714-11-24 00:00:00+00 BC'"},
    {"units", "created_at", "'0001-01-01 00:00:00+00'"},
    {"units", "updated_at", "'9999-12-31 15:59:59.999999+00'"},
    {"metrics", "created_at", "'294276-12-31 23:59:59.999999+00'"},
    {"metrics", "created_at", "'2000-02-29 12:00:00.000001-11:30'"},
    {"metrics", "updated_at", "'0001-12-31 23:59:59.999999+00 BC'"},
    {"sources", "created_at", "'1900-01-01 00:00:00+08:05:43'"},
    {"sources", "created_at", "'12345-06-07 08:09:10+00'"},
    {"sources", "updated_at", "'0044-03-15 12:00:00+00 BC'"},
    {"sources", "updated_at", "'1969-12-31 23:59:59.999999+00'"},
    // text
    {"units", "unit_name", "'中文“全角”，标点 😀'"},
    {"units", "unit_name", "E'tab\\there\\nline\\r\\x01\\x1f\\x7f'"},
    {"units", "unit_name", "'quote \" backslash \\ slash /'"},
    {"units", "unit_name", "' NULL'"},
    {"units", "unit_name", "'Null'"},
    {"units", "unit_name", "repeat('長', 100000)"},
    {"units", "unit_symbol", "'NULL'", "N"},
    {"units", "unit_type", "''", "N"},
    {"metrics", "metric_name_zh", "'null'", "N"},
    {"tags", "source_tagname", "'[null]'", "N"},
    {"tags", "tag_name", "NULL"},
    {"sources", "endpoint", "'NULL'", "VUNKNOWN"},  // an empty endpoint gets its default
    // integer
    {"metrics", "unit_id", "2147483647"},
    {"tags", "source_id", "-2147483648"},
    {"tags", "metric_id", "0"},
    {"tags", "metric_id", "NULL"},
    {"sources", "interval_msec", "2147483647"},
    {"sources", "interval_msec", "NULL", "V1000"},  // default
    // double precision
    {"tags", "positive_error", "'NaN'"},
    {"tags", "positive_error", "'Infinity'"},
    {"tags", "positive_error", "'-Infinity'"},
    {"tags", "positive_error", "1.7976931348623157e308"},
    {"tags", "positive_error", "'5e-324'"},
    {"tags", "positive_error", "'2.2250738585072014e-308'"},
    {"tags", "negative_error", "'-0'"},
    {"tags", "negative_error", "0.1"},
    {"tags", "negative_error", "'1e-05'"},
    {"tags", "negative_error", "'1e+16'"},
    {"tags", "negative_error", "NULL"},
    // boolean
    {"tags", "is_deleted", "true"},
    {"tags", "is_deleted", "NULL"},
    // enumerations
    {"sources", "status", "'INACTIVE'"},
    {"sources", "status", "'MAINTENANCE'"},
    {"sources", "status", "'ERROR'"},
    {"sources", "status", "NULL", "VACTIVE"},  // default
    {"sources", "protocol", "'OPC-UA'"},
    {"sources", "protocol", "'MODBUS-TCP'"},
    {"sources", "protocol", "'HTTP'"},
    // jsonb
    {"units", "description", "'{\"n\": 123456789012345678901234567890, \"m\": -99999999999999999999}'"},
    {"units", "description", "'{\"s\": \"a\\\"b\\\\c\\n\\u0001\\u001f/é😀\\u00e9\"}'"},
    {"units", "description", "'{\"dup\": 1, \"dup\": 2, \"\": \"empty key\"}'"},
    {"units", "description", "'[1, 2.5, -0, 1e-7, 1e2, true, false, null, \"NULL\"]'"},
    {"units", "description", "(repeat('[', 200) || repeat(']', 200))::jsonb"},
    {"metrics", "description", "'\" null\"'"},
    {"metrics", "description", "'{\"f\": 1.50}'", "V{\"f\": 1.5}"},  // numbers with a fraction are doubles
    {"metrics", "retention_policy", "'[0.1000000000000000055511151231257827]'", "V[0.1]"},
    {"metrics", "retention_policy", "'123456789012345678901234567890.5'", "V123456789012345680000000000000"},
    {"metrics", "retention_policy", "'[1e-400]'", "V[0.0]"},
    {"sources", "auth_config", "'\"null\"'", "N"},  // a null marker
    {"sources", "auth_config", "'null'", "N"},
    {"sources", "conn_policy", "'{}'", "N"},  // empty and false values are stored as null
    {"sources", "conn_policy", "'0'", "N"},
    {"sources", "description", "'false'", "N"},
    {"tags", "description", "'{\"a\": {\"b\": [1, {\"c\": \"d\"}]}, \"e\": []}'"},
};

// Case keys start here, well clear of the base rows' key 1.
constexpr int KEY_BASE = 100;

// Builds one INSERT from the base row, putting the case's expression in place of the matching
// column; a null c gives the plain base row. Example: the units case for unit_symbol 'NULL' is
// CASES[21], so it gives VALUES (121, 'u', '单位', 'NULL', 't', ...).
std::string insert_sql(const TableBase& base, int key, const Case* c)
{
    std::string columns = base.key;
    std::string values = std::to_string(key);
    for (const auto& [column, value] : base.values) {
        columns += ", " + column;
        // Expressions are spliced unquoted, so each must already be valid SQL: a quoted literal, a
        // function call, a cast or NULL.
        values += ", " + (c && column == c->column ? std::string(c->value) : value);
    }
    return "INSERT INTO " + std::string(base.table) + " (" + columns + ") VALUES (" + values + ")";
}

// Every cell of a table as "key/column" -> "N" or "V" and its text.
std::map<std::string, std::string> cells(PGconn* conn, const TableBase& base)
{
    // Each non-key column becomes 'N' when null and 'V' followed by its ::text otherwise, so a
    // null and the text NULL stay distinct and every value is compared in the server's own text
    // form.
    std::string sql = "SELECT " + std::string(base.key);
    for (const auto& [column, value] : base.values)
        sql += ", CASE WHEN " + column + " IS NULL THEN 'N' ELSE 'V' || " + column + "::text END";
    sql += " FROM " + std::string(base.table);
    std::map<std::string, std::string> out;
    // Map key is row key and column, such as "121/unit_symbol"; the key column itself is not
    // stored as a cell.
    for (const auto& row : query(conn, sql))
        for (std::size_t i = 0; i < base.values.size(); ++i)
            out[row[0] + "/" + base.values[i].first] = row[i + 1];
    return out;
}

}  // namespace

// Exports a source database with pack_writer, runs the import program on the package into a second
// database, and compares every cell of the four configuration tables.
class TestConfigRoundTrip : public QObject {
    Q_OBJECT

private slots:
    // The base rows go in first because the case rows name key 1 in their unit_id, metric_id and
    // source_id columns.
    void hard_values_come_back()
    {
        test_support::ScratchDatabase source("rtcfg_src");
        test_support::ScratchDatabase target("rtcfg_dst");
        auto src = test_support::open_connection(source.name());
        std::map<std::string, const Case*> by_cell;  // "table/key/column"
        for (const TableBase& base : BASES)
            query(src.get(), insert_sql(base, 1, nullptr));
        // Each case is inserted only into its own table and recorded under table/key/column, such
        // as tags/100/created_at, so the comparison can find its expected value.
        for (std::size_t i = 0; i < std::size(CASES); ++i) {
            const Case& c = CASES[i];
            const int key = KEY_BASE + int(i);
            for (const TableBase& base : BASES)
                if (std::string(base.table) == c.table)
                    query(src.get(), insert_sql(base, key, &c));
            by_cell[std::string(c.table) + "/" + std::to_string(key) + "/" + c.column] = &c;
        }
        // One tsdata row whose time lies inside the window given to the export, so the package
        // carries time-series data as well.
        query(src.get(), "INSERT INTO tsdata VALUES ('2025-07-25 08:00:00+08', 1, 1.5, 256)");

        QTemporaryDir dir;
        Json exported;
        {
            // The capture keeps the export's console output out of the test log.
            ConsoleCapture quiet;
            exported = pack_writer::export_velk_optimized(
                src.get(), base_kit::DateTime::from_civil({2025, 7, 24, 0, 0, 0, 0}, 0),
                base_kit::DateTime::from_civil({2025, 7, 26, 0, 0, 0, 0}, 0), dir.path().toStdString(),
                std::string("hard"));
        }
        QCOMPARE(exported["status"], Json("success"));
        // The import runs as a separate program on the package's zip path; stdout and stderr are
        // joined so a failure message shows both.
        const fixtures::ProgramOutcome run = fixtures::run_import_program(
            exported["final_zip_path"].get<std::string>(), fixtures::import_target(target.name()));
        const QString output = run.out + run.err;
        QCOMPARE(run.exit_code, 0);
        QVERIFY2(output.contains(QStringLiteral("🎉 导入成功！")), qPrintable(output));

        auto dst = test_support::open_connection(target.name());
        QStringList wrong;
        for (const TableBase& base : BASES) {
            const auto before = cells(src.get(), base);
            const auto after = cells(dst.get(), base);
            for (const auto& [cell, was] : before) {
                const std::string name = std::string(base.table) + "/" + cell;
                const auto c = by_cell.find(name);
                // The expected cell is the case's expect when set and the source cell otherwise;
                // units/121/unit_symbol, for example, must be N even though the source holds
                // VNULL.
                const std::string want = c != by_cell.end() && c->second->expect ? c->second->expect : was;
                const auto got = after.find(cell);
                // Mismatches are gathered rather than failed at once, so one run reports every
                // wrong cell; each value is cut to 80 bytes because some run to hundreds of
                // kilobytes.
                if (got == after.end())
                    wrong << QString::fromStdString(name + ": row missing, source " + was.substr(0, 80));
                else if (got->second != want)
                    wrong << QString::fromStdString(name + ": " + got->second.substr(0, 80) + " instead of " +
                                                    want.substr(0, 80));
            }
            // Equal counts also catch rows present in the target but not in the source, which the
            // loop over the source cells cannot see.
            QCOMPARE(after.size(), before.size());
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestConfigRoundTrip)
#include "test_config_round_trip.moc"
