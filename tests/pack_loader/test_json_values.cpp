// json/jsonb values through the configuration export and the import into another
// database: integers keep every digit, the non-finite tokens the export writes are read.
#include "config_import.h"
#include "console_capture.h"
#include "pack_writer/pack_writer.h"
#include "test_server.h"

#include "json_text.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using Json = nlohmann::ordered_json;
using test_support::query;
using test_support::query_value;

namespace {

// Tag descriptions; "inf" stands for a decimal beyond the double range, which the
// export writes as Infinity.
const char* const DESCRIPTIONS[] = {
    R"({"n": 123456789012345678901234567890})",
    R"({"m": [-9223372036854775809, 36893488147419103233, 18446744073709551616, 1.5]})",
    R"({"t": "文本", "deep": {"x": [1, -123456789012345678901234567890123456789]}})",
    R"({"big": inf, "small": -inf, "n": 12345678901234567890123})",
};

// Replaces each "inf" with a 400-digit decimal, "1" followed by 400 zeros and ".5", which is far
// beyond the double range, so the jsonb column holds an exact numeric that no double can carry;
// "-inf" becomes the negative of it. The search restarts from the beginning after each
// replacement, which ends only because the inserted digits contain no "inf".
std::string with_infinities(std::string text)
{
    const std::string beyond = "1" + std::string(400, '0') + ".5";
    for (std::size_t at; (at = text.find("inf")) != std::string::npos;)
        text.replace(at, 3, beyond);
    return text;
}

// Returns the whole file's bytes as a std::string, for substring checks and for parsing.
std::string read_file(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    f.open(QIODevice::ReadOnly);
    return f.readAll().toStdString();
}

// Runs the configuration export into the named subfolder of dir and returns the path it reports as
// output_file; any status other than "success" throws with the full status document, so a failed
// export stops the test with its reason.
std::string export_config(PGconn* conn, const QTemporaryDir& dir, const char* folder)
{
    ConsoleCapture quiet;
    const Json s = pack_writer::export_velk_config(conn, dir.filePath(folder).toStdString());
    if (s["status"] != "success")
        throw std::runtime_error("export failed: " + s.dump());
    return s["output_file"].get<std::string>();
}

// The tags' descriptions of an exported configuration document, as the writer writes them.
std::vector<std::string> tag_descriptions(const std::string& document)
{
    std::vector<std::string> out;
    // Held by name: a range-for keeps only the last temporary of its expression alive.
    const Json parsed = base_kit::json_loads(document);
    // Rows keep the document's order, and each description is dumped back to text, so two exports
    // can be compared element by element as strings.
    for (const Json& row : parsed["tables"]["tags"]["data"])
        out.push_back(base_kit::json_dumps(row["description"]));
    return out;
}

}  // namespace

// Round-trips json/jsonb columns through export and import between two scratch databases, and
// imports a hand-written document that holds NaN and Infinity tokens.
class TestJsonValues : public QObject {
    Q_OBJECT

private slots:
    void export_then_import_keeps_json_values()
    {
        test_support::ScratchDatabase source("jsrc");
        test_support::ScratchDatabase target("jdst");
        auto src = test_support::open_connection(source.name());
        auto dst = test_support::open_connection(target.name());
        // Tag ids run from 1 to the number of descriptions; only the fourth description holds
        // "inf" tokens to replace.
        for (std::size_t i = 0; i < std::size(DESCRIPTIONS); ++i)
            query(src.get(), "INSERT INTO tags (tag_id, tag_name, description) VALUES ($1, 't', $2::jsonb)",
                  {std::to_string(i + 1), with_infinities(DESCRIPTIONS[i])});
        // One row each in units, metrics and sources puts big integers in other json columns too;
        // these three rows are the "+ 3" in the record count below.
        query(src.get(), "INSERT INTO units (unit_id, description) VALUES (1, '{\"u\": -99999999999999999999}')");
        query(src.get(), "INSERT INTO metrics (metric_id, data_type, aggregation_method, retention_policy, description) "
                         "VALUES (1, 'REAL', 'NONE', '{\"days\": 100000000000000000000}', '[36893488147419103233]')");
        query(src.get(), "INSERT INTO sources (source_id, auth_config, conn_policy, description) VALUES "
                         "(1, '{\"k\": 18446744073709551616}', '{\"r\": -18446744073709551617}', '\"x\"')");

        QTemporaryDir dir;
        const std::string first = export_config(src.get(), dir, "first");
        const std::string text = read_file(first);
        // The digits must appear verbatim in the exported text, and the oversized decimals of the
        // fourth description must appear as the Infinity and -Infinity tokens.
        for (const char* digits : {"123456789012345678901234567890", "-9223372036854775809", "36893488147419103233",
                                   "-123456789012345678901234567890123456789", "\"big\": Infinity",
                                   "\"small\": -Infinity", "-99999999999999999999", "-18446744073709551617"})
            QVERIFY2(text.find(digits) != std::string::npos, digits);

        Json imported;
        {
            ConsoleCapture quiet;
            // Imported inside its own scope so that the capture ends before the checks run.
            imported = pack_loader::import_config_only(dst.get(), first);
        }
        QCOMPARE(imported["status"], Json("success"));
        // Four tag rows plus the three extra rows gives 7.
        QCOMPARE(imported["total_records"], Json(std::size(DESCRIPTIONS) + 3));

        // Stored as the source holds them, digit for digit.
        for (std::size_t i = 0; i + 1 < std::size(DESCRIPTIONS); ++i) {
            // The loop stops one short of the end: the fourth description's 400-digit values come
            // back as Infinity rather than as their digits, so only the first three are compared
            // as text.
            const std::string sql = "SELECT description::text FROM tags WHERE tag_id = " + std::to_string(i + 1);
            QCOMPARE(query_value(dst.get(), sql), query_value(src.get(), sql));
        }
        // Each query returns one value, and source and target must print it identically.
        for (const char* sql : {"SELECT description::text FROM units", "SELECT retention_policy::text FROM metrics",
                                "SELECT description::text FROM metrics", "SELECT auth_config::text FROM sources",
                                "SELECT conn_policy::text FROM sources"})
            QCOMPARE(query_value(dst.get(), sql), query_value(src.get(), sql));

        // The infinities come back as Infinity: exporting the copy gives the same descriptions.
        const std::string second = export_config(dst.get(), dir, "second");
        // Exporting the imported copy must give the same description texts as the first export,
        // the Infinity tokens included.
        QCOMPARE(tag_descriptions(read_file(second)), tag_descriptions(text));
    }

    // A hand-written document: NaN has no place in json/jsonb and is stored as null.
    void non_finite_tokens_in_json_columns()
    {
        test_support::ScratchDatabase db("jnan");
        auto conn = test_support::open_connection(db.name());
        QTemporaryDir dir;
        const QString path = dir.filePath("config.json");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A single tags table with an empty columns list and one row; the NaN and Infinity tokens
        // fall outside standard JSON, so this is text for the importer's own parser.
        f.write(R"({"tables": {"tags": {"columns": [], "row_count": 1, "data": [
            {"tag_id": 1, "description": {"a": NaN, "b": Infinity, "c": -Infinity, "d": [NaN]}}]}}})");
        f.close();
        Json imported;
        {
            ConsoleCapture quiet;
            imported = pack_loader::import_config_only(conn.get(), path.toStdString());
        }
        QCOMPARE(imported["status"], Json("success"));
        const Json stored = base_kit::json_loads(query_value(conn.get(), "SELECT description::text FROM tags"));
        // json_dumps writes the infinities back as tokens, and NaN turns into null both as an
        // object value and as an array element.
        QCOMPARE(base_kit::json_dumps(stored), std::string(R"({"a": null, "b": Infinity, "c": -Infinity, "d": [null]})"));
    }
};

// Generates a main that runs each private slot in turn without a GUI application object.
QTEST_GUILESS_MAIN(TestJsonValues)
#include "test_json_values.moc"
