// Validation of a large package against md5sum plus unzip -tq of the same
// file, and the configuration import of many tags against psql running the
// same single-row INSERTs; prints both ratios.
//
//   bench_validate package <path> <megabytes>   writes a package (internal)
//   bench_validate [megabytes] [tags]           runs both figures
//
// The database figure needs a server with velk_template: PGHOST, PGPORT,
// PGUSER and the password from libpq's own sources (PGPASSFILE).
#include "config_import.h"
#include "pq_util.h"
#include "validation.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Header of a .npy array: the 8-byte magic and version prefix, then the header length as two
// little-endian bytes, then a dict text padded with spaces so that those 10 bytes, the text and
// its closing newline total a multiple of 64. Example: a 70-character dict gets 47 spaces, so 10 +
// 117 + 1 = 128.
std::string npy_header(const char* descr, std::size_t n) {
    std::string header = std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': (" +
                         std::to_string(n) + ",), }";
    while ((10 + header.size() + 1) % 64 != 0) header.push_back(' ');
    header.push_back('\n');
    std::string out("\x93NUMPY\x01\x00", 8);
    // The length has to fit in 16 bits. It is written low byte first, then high byte.
    out.push_back(static_cast<char>(header.size() & 0xff));
    out.push_back(static_cast<char>(header.size() >> 8));
    return out + header;
}

// A whole .npy file: the header for v.size() elements, then the elements' bytes exactly as they
// lie in memory.
template <typename T>
std::string npy_member(const char* descr, const std::vector<T>& v) {
    std::string out = npy_header(descr, v.size());
    out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
    return out;
}

// Writes one member, stored when deflate is false and deflated at level 6 otherwise. A failure to
// open the member, or an error left after closing it, throws with the member's name.
void add_member(QuaZip& zip, const std::string& name, const std::string& data, bool deflate) {
    QuaZipFile f(&zip);
    QuaZipNewInfo info(QString::fromStdString(name));
    if (!f.open(QIODevice::WriteOnly, info, nullptr, 0, deflate ? Z_DEFLATED : 0, 6))
        throw std::runtime_error("cannot add " + name);
    f.write(data.data(), static_cast<qint64>(data.size()));
    f.close();
    if (f.getZipError() != 0) throw std::runtime_error("cannot write " + name);
}

// One chunk's sample file: stored arrays, as the array library writes them.
std::string sample_file(std::mt19937_64& rng, double start, std::size_t n) {
    // Timestamps rise one second per 500 rows plus 0.001 times i % 1000, so i = 1250 gives start +
    // 2 + 0.25. Tag ids cycle from 1 to 500, and values are uniform between -1000 and 1000, drawn
    // from the caller's generator.
    std::vector<double> ts(n), values(n);
    std::vector<std::int32_t> tags(n);
    std::uniform_real_distribution<double> value(-1000.0, 1000.0);
    for (std::size_t i = 0; i < n; ++i) {
        ts[i] = start + static_cast<double>(i / 500) + 0.001 * static_cast<double>(i % 1000);
        tags[i] = static_cast<std::int32_t>(i % 500 + 1);
        values[i] = value(rng);
    }
    // The npz is built in memory with its three arrays stored. The whole npz is deflated only as a
    // member of the outer package.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QuaZip inner(&buffer);
    inner.setZip64Enabled(true);
    inner.open(QuaZip::mdCreate);
    add_member(inner, "time_stamp.npy", npy_member("<f8", ts), false);
    add_member(inner, "tag_id.npy", npy_member("<i4", tags), false);
    add_member(inner, "value.npy", npy_member("<f8", values), false);
    inner.close();
    return bytes.toStdString();
}

// Writes the config member first, then million-row chunks while the file is smaller than megabytes
// MiB, then the metadata member, whose total_rows counts every chunk. Returns 0 or 1 as the exit
// code of the package subcommand.
int write_package(const QString& path, double megabytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    QuaZip zip(&file);
    zip.setZip64Enabled(true);
    zip.open(QuaZip::mdCreate);
    Json units = {{"columns", Json::array()}, {"data", Json::array({{{"unit_id", 1}}})}, {"row_count", 1}};
    Json config = {{"export_info", Json::object()}, {"tables", {{"units", units}}}};
    add_member(zip, "config/velk_config.json", config.dump(2), true);
    // A fixed seed, so packages of the same size hold the same values.
    std::mt19937_64 rng(42);
    int chunk = 0;
    while (static_cast<double>(file.size()) < megabytes * 1048576.0) {
        ++chunk;
        // Chunk k starts at 1.75e9 + k * 604800 seconds, so chunk 1 starts at 1,750,604,800.
        add_member(zip, "tsdata/chunk_" + std::to_string(chunk) + ".npz",
                   sample_file(rng, 1.75e9 + chunk * 604800.0, 1000000), true);
    }
    const Json metadata = {{"export_info", Json::object()},
                           {"config_summary", {{"total_records", 1}}},
                           {"tsdata_summary", {{"total_rows", chunk * 1000000}}}};
    add_member(zip, "export_metadata.json", metadata.dump(2), true);
    zip.close();
    return zip.getZipError() == 0 ? 0 : 1;
}

double seconds_of(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Peak resident size of this process alone, not of its shell children. ru_maxrss is in kilobytes
// on Linux, hence the division by 1024.
long peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Waits without a time limit. A process that cannot be waited for, or that exits non-zero, throws
// with the command text.
void run_shell(const QString& command) {
    QProcess p;
    p.start("/bin/sh", {"-c", command});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        throw std::runtime_error("failed: " + command.toStdString());
}

// The package is written by this program run again as a child with the package subcommand, so the
// writer's memory stays out of peak_rss_mb. Each side is timed three times and the fastest time is
// kept.
void validation_figure(const QString& self, const QTemporaryDir& dir, double megabytes) {
    const QString package = dir.filePath("package.zip");
    std::printf("Writing a package of at least %.0f MB...\n", megabytes);
    std::fflush(stdout);
    run_shell("'" + self + "' package '" + package + "' " + QString::number(megabytes));
    const std::string path = package.toStdString();
    const QString quoted = "'" + package + "'";
    double ours = 1e9, reference = 1e9;
    std::string status;
    for (int round = 0; round < 3; ++round) {
        reference = std::min(reference, seconds_of([&] {
                                 run_shell("md5sum " + quoted + " >/dev/null && unzip -tq " + quoted + " >/dev/null");
                             }));
        std::ostringstream sink;
        // Validation output goes to a discarded string stream so it stays off the console while
        // timing. cout is restored after each round.
        std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
        ours = std::min(ours, seconds_of([&] { status = pack_loader::validate_export_package(path)["overall_status"]; }));
        std::cout.rdbuf(old);
    }
    // The ratio is our time over the reference time: 6.5 s against 5.0 s gives 1.30.
    std::printf("Validation of %.1f MB (%s): %.2f s; md5sum + unzip -tq: %.2f s; ratio %.2f (target <= 1.3); "
                "peak memory %ld MB\n",
                static_cast<double>(QFileInfo(package).size()) / 1048576.0, status.c_str(), ours, reference,
                ours / reference, peak_rss_mb());
}

// Doubles each single quote and wraps the text in quotes, so a'b becomes 'a''b'.
std::string sql_literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// Two fresh copies of velk_template receive the same tag rows: once as a JSON document through
// import_config_tables, and once as a script of single-row INSERTs run by psql. Both databases are
// dropped at the end.
void import_figure(const QTemporaryDir& dir, int tags) {
    auto admin = base_kit::connect({{"dbname", "postgres"}});
    const std::string ours_db = "velk_bench_import_a", psql_db = "velk_bench_import_b";
    for (const std::string& db : {ours_db, psql_db}) {
        base_kit::exec(admin.get(), "DROP DATABASE IF EXISTS " + base_kit::quote_ident(admin.get(), db));
        base_kit::exec(admin.get(), "CREATE DATABASE " + base_kit::quote_ident(admin.get(), db) + " TEMPLATE velk_template");
    }
    Json rows = Json::array();
    std::string sql;
    for (int i = 1; i <= tags; ++i) {
        // The description has a non-ASCII key and value, so both paths carry UTF-8 text.
        const Json description = {{"位置", "车间" + std::to_string(i % 20)}, {"rank", i % 7}};
        rows.push_back({{"tag_id", i}, {"tag_name", "tag_" + std::to_string(i)}, {"metric_id", i % 50 + 1},
                        {"positive_error", 0.5}, {"negative_error", 0.25}, {"source_id", i % 10 + 1},
                        {"source_tagname", "src." + std::to_string(i)}, {"description", description},
                        {"is_deleted", false}});
        // Each INSERT holds the same values as its JSON row, with the description passed as its
        // JSON text.
        sql += "INSERT INTO tags (tag_id, tag_name, metric_id, positive_error, negative_error, source_id, "
               "source_tagname, description, created_at, updated_at, is_deleted) VALUES (" +
               std::to_string(i) + ", 'tag_" + std::to_string(i) + "', " + std::to_string(i % 50 + 1) +
               ", 0.5, 0.25, " + std::to_string(i % 10 + 1) + ", 'src." + std::to_string(i) + "', " +
               sql_literal(description.dump()) + ", COALESCE(NULL, NOW()), COALESCE(NULL, NOW()), false);\n";
    }
    const Json document = {{"tables", {{"tags", {{"columns", Json::array()}, {"data", rows}, {"row_count", tags}}}}}};
    const QString sql_file = dir.filePath("inserts.sql");
    QFile f(sql_file);
    f.open(QIODevice::WriteOnly);
    f.write(sql.data(), static_cast<qint64>(sql.size()));
    f.close();

    // The connection is opened before timing starts, while psql's time includes starting the
    // process and connecting.
    auto conn = base_kit::connect({{"dbname", ours_db}});
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    Json summary;
    const double ours = seconds_of([&] { summary = pack_loader::import_config_tables(conn.get(), document); });
    std::cout.rdbuf(old);
    const double reference = seconds_of([&] {
        run_shell("psql -X -q -v ON_ERROR_STOP=1 -d " + QString::fromStdString(psql_db) + " -f '" + sql_file +
                  "' >/dev/null");
    });
    // Closed before the drop below, because a database with an open session cannot be dropped.
    conn.reset();
    // Example: 100000 tags in 4 s is 25000 rows/s, psql in 5 s is 20000 rows/s, and the ratio is
    // 1.25.
    const double ours_rate = tags / ours, psql_rate = tags / reference;
    std::printf("Configuration import of %d tags (%s rows): %.0f rows/s; psql single-row INSERTs: %.0f rows/s; "
                "ratio %.2f (target >= 0.8)\n",
                tags, summary["total_records"].dump().c_str(), ours_rate, psql_rate, ours_rate / psql_rate);
    for (const std::string& db : {ours_db, psql_db})
        base_kit::exec(admin.get(), "DROP DATABASE IF EXISTS " + base_kit::quote_ident(admin.get(), db));
}

}  // namespace

// Exactly four arguments starting with package write a package and return its result. Otherwise
// the optional arguments are megabytes (default 520) and tag count (default 100000), and anything
// unparsable reads as 0.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        if (argc == 4 && std::strcmp(argv[1], "package") == 0) return write_package(argv[2], std::atof(argv[3]));
        const double megabytes = argc > 1 ? std::atof(argv[1]) : 520.0;
        const int tags = argc > 2 ? std::atoi(argv[2]) : 100000;
        // Holds the package and the SQL script, and is removed with its contents when main
        // returns.
        QTemporaryDir dir;
        validation_figure(QCoreApplication::applicationFilePath(), dir, megabytes);
        import_figure(dir, tags);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_validate: %s\n", e.what());
        return 1;
    }
    return 0;
}
