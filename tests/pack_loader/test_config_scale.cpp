// Configurations of any number of rows: past the documents' old cap they are
// validated, counted and imported whole, through a package and as a document
// alone, while one row past the cap is refused; the import program's memory
// does not grow with the rows.
#include "package_builder.h"
#include "complete_import.h"
#include "config_import.h"
#include "console_capture.h"
#include "document_size.h"
#include "measured_process.h"
#include "round_trip.h"
#include "test_server.h"
#include "under_asan.h"
#include "validation.h"

#include <QCoreApplication>
#include <QtTest>

using fixtures::Json;
using test_support::query;

namespace {

// Units each holding `keys` members in a part the import does not read: a
// tree far larger than its text, so that a few thousand rows pass the old cap
// while the server has little to do.
std::string units_document(int rows, int keys, const std::string& extra_row = {}) {
    // notes is one object with keys members, k0: 0 up to the last key, and the same object is
    // placed in every row; for keys 2 it is {"k0": 0, "k1": 1}.
    std::string notes = "{";
    for (int k = 0; k < keys; ++k) notes += (k ? ", \"k" : "\"k") + std::to_string(k) + "\": " + std::to_string(k);
    notes += "}";
    std::string text = "{\n  \"export_info\": {\"database\": \"velk_test\"},\n  \"tables\": {\n    \"units\": {\n"
                       "      \"columns\": [\"unit_id\", \"unit_name\", \"description\"],\n      \"data\": [\n";
    // Row i gets unit_id i, unit_name u followed by i, and a description whose 位置 field ends in i,
    // which the count query later matches against unit_id.
    for (int i = 1; i <= rows; ++i)
        text += (i > 1 ? ",\n" : "") + std::string("        {\"unit_id\": ") + std::to_string(i) + ", \"unit_name\": \"u" +
                std::to_string(i) + "\", \"description\": {\"位置\": \"车间" + std::to_string(i) + "\"}, \"notes\": " +
                notes + "}";
    // extra_row is appended verbatim after the generated rows and counted in row_count, so 3 rows
    // plus one extra row state row_count 4.
    if (!extra_row.empty()) text += ",\n        " + extra_row;
    text += "\n      ],\n      \"row_count\": " + std::to_string(rows + (extra_row.empty() ? 0 : 1)) + "\n    }";
    // The other three configuration tables are present but empty.
    for (const char* empty : {"metrics", "sources", "tags"})
        text += ",\n    \"" + std::string(empty) + "\": {\"columns\": [], \"data\": [], \"row_count\": 0}";
    return text + "\n  }\n}";
}

// Zips the metadata, the config text and one sample tsdata chunk into a package and returns its
// saved path.
std::string package_of(const QTemporaryDir& dir, const std::string& name, const std::string& config, int rows) {
    return fixtures::save(dir, name,
                          fixtures::zip({{"export_metadata.json", fixtures::dumps(fixtures::metadata_document(rows))},
                                         {"config/velk_config.json", config},
                                         {"tsdata/chunk_20250803_000000.npz",
                                          fixtures::sample_npz({1754200645.5}, {1}, {0.5}).toStdString(), false}}));
}

// Opens a fresh connection per call and returns the first cell of the first row; at throws if the
// query returns no rows.
std::string count_of(const std::string& db, const std::string& sql) {
    return query(test_support::open_connection(db).get(), sql).at(0).at(0);
}

}  // namespace

class TestConfigScale : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void past_the_old_cap_imports_whole() {
        // 5000 rows of 400 keys each push the parsed size past kMaxDocumentMemory, as checked just
        // below, so the test really runs beyond the cap.
        constexpr int rows = 5000;
        const std::string config = units_document(rows, 400);
        QVERIFY(pack_loader::parsed_document_memory(config) > pack_loader::kMaxDocumentMemory);
        const std::string package = package_of(dir_, "large.zip", config, rows);
        // Yields count/sum/matching rows; for 5000 rows the expected text is 5000/12502500/5000,
        // the sum being 5000 × 5001 / 2. In the filter || binds tighter than =, so each
        // description is compared with 车间 followed by its own unit_id.
        const std::string sql = "SELECT count(*) || '/' || sum(unit_id) || '/' || "
                                "count(*) FILTER (WHERE description->>'位置' = '车间' || unit_id) FROM units";
        const std::string expected = std::to_string(rows) + "/" + std::to_string(rows * (rows + 1) / 2) + "/" +
                                     std::to_string(rows);
        {
            ConsoleCapture console;
            const Json v = pack_loader::validate_export_package(package, false);
            QCOMPARE(v["config_data"]["total_records"], Json(rows));
            QCOMPARE(v["config_data"]["valid"], Json(true));
        }
        test_support::ScratchDatabase through_package("scalepkg");
        {
            ConsoleCapture console;
            const Json s = pack_loader::import_complete_velk(test_support::open_connection(through_package.name()).get(), package);
            QVERIFY2(s["status"] == "success", s.dump().c_str());
            // The progress line must report every row processed, not a truncated count.
            QVERIFY(console.has_line("    已处理 " + std::to_string(rows) + "/" + std::to_string(rows) + " 个单位"));
        }
        QCOMPARE(count_of(through_package.name(), sql), expected);

        // The same text saved as a standalone document must also import whole.
        test_support::ScratchDatabase alone("scaledoc");
        const std::string document = fixtures::save(dir_, "large.json", QByteArray::fromStdString(config));
        {
            ConsoleCapture console;
            const Json s = pack_loader::import_config_only(test_support::open_connection(alone.name()).get(), document);
            QVERIFY2(s["status"] == "success", s.dump().c_str());
        }
        QCOMPARE(count_of(alone.name(), sql), expected);
    }

    // Refused before any row is written, naming the document.
    void one_row_past_the_cap_is_refused() {
        // Three small rows plus one row with a 60,000,000-character description, which alone takes
        // the document past the cap.
        const std::string config =
            units_document(3, 2, "{\"unit_id\": 9, \"description\": \"" + std::string(60000000, 'd') + "\"}");
        const std::string document = fixtures::save(dir_, "row.json", QByteArray::fromStdString(config));
        test_support::ScratchDatabase db("scalerow");
        Json s;
        {
            ConsoleCapture console;
            s = pack_loader::import_config_only(test_support::open_connection(db.name()).get(), document);
        }
        QCOMPARE(s["status"], Json("error"));
        const std::string error = s["error"].get<std::string>();
        // rfind at position 0 is a prefix test: the error must begin with the message naming the
        // path and the file's exact byte size.
        QVERIFY2(error.rfind("文档过大 (too large): " + document + " 有 " + std::to_string(config.size()) + " 字节", 0) == 0,
                 error.c_str());
        QCOMPARE(count_of(db.name(), "SELECT count(*) FROM units"), std::string("0"));
    }

    // The program's peak on ten times the rows stays within a few MiB of its
    // peak on the rows: neither the rows nor their text are held together.
    void import_program_memory_does_not_grow_with_the_rows() {
        // Builds packages of 3000 rows and of 30000 rows, each with 40 keys, and compares the two
        // peaks.
        constexpr int rows = 3000;
        std::vector<std::string> packages;
        for (int n : {rows, 10 * rows})
            packages.push_back(package_of(dir_, "peak" + std::to_string(n) + ".zip", units_document(n, 40), n));
        std::vector<std::uint64_t> peaks;
        for (std::size_t i = 0; i < packages.size(); ++i) {
            test_support::ScratchDatabase db("scalepeak");
            // The import program runs as its own process, configured only through environment
            // variables, with TMPDIR inside the test's temporary directory; 1 << 30 bytes is
            // passed as the last argument.
            const measured_process::Outcome r = measured_process::run(
                QCoreApplication::applicationDirPath().toStdString() + "/pack_loader_import",
                {{"VELK_EXPORT_FILE", packages[i]}, {"VELK_TARGET_DB_CONFIG", fixtures::import_target(db.name()).dump()},
                 {"VELK_IMPORT_OPTIONS", "{}"}, {"TMPDIR", dir_.path().toStdString()}},
                std::uint64_t{1} << 30);
            // On failure only the last 2000 characters of output are shown.
            QVERIFY2(r.exit_code == 0 && r.output.find("🎉 导入成功！") != std::string::npos,
                     r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0).c_str());
            QCOMPARE(count_of(db.name(), "SELECT count(*) FROM units"), std::to_string(i ? 10 * rows : rows));
            peaks.push_back(r.peak_resident);
        }
#ifndef VELK_UNDER_ASAN
        // growth is clamped at 0 so that a smaller second peak cannot wrap the unsigned
        // subtraction; the limit is 16 << 20 bytes, 16 MiB, and the check is compiled out under
        // AddressSanitizer.
        const std::uint64_t growth = peaks[1] > peaks[0] ? peaks[1] - peaks[0] : 0;
        QVERIFY2(growth < (std::uint64_t{16} << 20),
                 (std::to_string(peaks[0] >> 20) + " MiB, then " + std::to_string(peaks[1] >> 20) + " MiB").c_str());
#endif
    }
};

QTEST_GUILESS_MAIN(TestConfigScale)
#include "test_config_scale.moc"
