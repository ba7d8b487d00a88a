// A package that the export writes from plant-like data, which compresses
// twice (each array inside its sample file, then the sample file inside the
// package), goes through the import program whole.
#include "measured_process.h"
#include "round_trip.h"
#include "under_asan.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using Json = nlohmann::ordered_json;
using test_support::query;

namespace {

constexpr std::uint64_t kRows = 13500000;

}  // namespace

class TestCompressibleImport : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    // 100 tags holding 0 or 1 each second, 13.5 million samples in one
    // weekly chunk: 270 MB of arrays in a package of some 70 KB. The export
    // writes it, so the import program takes it whole, and a file of the
    // next week after it.
    void compressible_export_imports_whole() {
        test_support::ScratchDatabase source("cmpsource");
        test_support::ScratchDatabase target_db("cmptarget");
        auto src = test_support::open_connection(source.name());
        query(src.get(), "INSERT INTO units (unit_id) VALUES (1)");
        query(src.get(),
              "INSERT INTO tsdata SELECT timestamptz '2024-07-25 00:00:00+00' + s * interval '1 second', tag, tag % 2, "
              "NULL FROM generate_series(0, 134999) s, generate_series(1, 100) tag");
        query(src.get(), "INSERT INTO tsdata VALUES ('2024-08-01 12:00:00+00', 1, 1, NULL)");  // the next week
        // Rows in the primary key's order, as an index scan reads them: the
        // tags of each second in the same order (a sort may shuffle them).
        query(src.get(), "SET enable_sort = off");
        const Json exported =
            fixtures::export_window(src.get(), 1721000000, 1723000000, dir_.filePath("cmp").toStdString(), "cmp");
        QCOMPARE(exported["status"], Json("success"));
        const std::string package = exported["final_zip_path"].get<std::string>();
        const qint64 package_bytes = QFileInfo(QString::fromStdString(package)).size();
        QVERIFY2(std::uint64_t(package_bytes) < kRows * 20 / 1000, std::to_string(package_bytes).c_str());
        const measured_process::Outcome r = measured_process::run(
            QCoreApplication::applicationDirPath().toStdString() + "/pack_loader_import",
            {{"VELK_EXPORT_FILE", package}, {"VELK_TARGET_DB_CONFIG", fixtures::import_target(target_db.name()).dump()},
             {"VELK_IMPORT_OPTIONS", "{}"}, {"TMPDIR", dir_.path().toStdString()}},
            std::uint64_t{1} << 30);
        const std::string tail = r.output.substr(r.output.size() > 1500 ? r.output.size() - 1500 : 0);
        QVERIFY2(r.exit_code == 0 && r.output.find("🎉 导入成功！") != std::string::npos, tail.c_str());
#ifndef VELK_UNDER_ASAN
        // One file's arrays at a time, and little beside them.
        QVERIFY2(r.peak_resident < kRows * 20 + (std::uint64_t{64} << 20), std::to_string(r.peak_resident).c_str());
#endif
        const std::string sql = "SELECT count(*), sum(value), min(time_stamp), max(time_stamp) FROM tsdata";
        const std::vector<std::string> before = query(src.get(), sql).at(0);
        QCOMPARE(before.at(0), std::string("13500001"));
        QCOMPARE(query(test_support::open_connection(target_db.name()).get(), sql).at(0), before);
    }
};

QTEST_GUILESS_MAIN(TestCompressibleImport)
#include "test_compressible_import.moc"
