// The time-series insert of a package's sample files (each read with
// load_npz_file and written with batch_insert_tsdata_optimized) against
// psql's \copy of the same CSV bytes, each into a fresh database made from
// velk_template, in the same run; prints the rows-per-second ratio and the
// peak memory beside its bound.
//
//   bench_import write <folder> <rows>   writes tsdata/*.npz and rows.csv
//   bench_import measure <folder>        runs both and prints the figures
//
// The server comes from libpq's environment: PGHOST, PGPORT, PGUSER and the
// password from PGPASSFILE.
#include "batch_insert.h"
#include "copy_rows.h"
#include "npz_loading.h"

#include "base_kit/date_time.h"
#include "base_kit/pq_util.h"
#include "base_kit/py_text.h"
#include "pack_format/npy_writer.h"

#include <QDir>
#include <QFile>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Five hundred tags are sampled together at each tick, so each timestamp in the package carries
// 500 rows, one for each tag_id from 1 to 500.
constexpr int kTags = 500;
constexpr int kWeeks = 4;
// Rows per insert batch: the insert, the CSV batching in write_package and the memory bound in
// measure all use it.
constexpr int kBatch = 50000;
constexpr std::int64_t kWeekSeconds = 604800;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// ru_maxrss is the process's high-water mark in KiB on Linux, so dividing by 1024 gives MiB; it
// never falls, so it covers everything the process has done so far.
double peak_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// The VmRSS value is in kB; atof skips the spaces after the label. Returns 0 if the line is
// missing.
double current_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0.0;
}

// Sorted by name, and the names come from strftime of each week's start, so the insert reads the
// chunks in time order; the list is empty when there is no tsdata folder.
std::vector<std::string> sample_files(const std::string& folder) {
    std::vector<std::string> out;
    const QDir dir(QString::fromStdString(folder + "/tsdata"));
    for (const QString& name : dir.entryList({"*.npz"}, QDir::Files, QDir::Name))
        out.push_back(dir.filePath(name).toStdString());
    return out;
}

// kTags tags sampled together over kWeeks weekly chunks, one file per chunk;
// every 97th value is null (NaN), as the export writes it.
int write_package(const std::string& folder, long long rows) {
    QDir().mkpath(QString::fromStdString(folder + "/tsdata"));
    // Ticks rounded up: 1,000,000 rows give 2,000 ticks and 1,000,001 give 2,001, whose last tick
    // is only partly filled.
    const long long ticks = (rows + kTags - 1) / kTags;
    // Integer division and one more step give the first multiple of a week strictly above that
    // instant, so each chunk starts on a week boundary.
    const std::int64_t start = (std::int64_t(1767225600) / kWeekSeconds + 1) * kWeekSeconds;  // after 2026-01-01
    // For 2,000 ticks this is 2,419,200,000 / 2,000 = 1,209,600 ms; truncation keeps every tick
    // inside the kWeeks weeks.
    const std::int64_t step_ms = kWeeks * kWeekSeconds * 1000 / ticks;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<float> uniform(-1000.0f, 1000.0f);
    std::ofstream csv(folder + "/rows.csv", std::ios::binary);
    long long i = 0;
    for (int week = 0; week < kWeeks && i < rows; ++week) {
        pack_loader::SampleArray d;
        for (; i < rows; ++i) {
            const std::int64_t ms = (i / kTags) * step_ms;
            // A tick past this week's end closes the file; i is not advanced, so the next week
            // starts with that row.
            if (ms >= (week + 1) * kWeekSeconds * 1000) break;
            d.time_stamp.push_back(double(start) + double(ms) / 1000.0);
            d.tag_id.push_back(std::int32_t(i % kTags + 1));
            d.value.push_back(i % 97 == 0 ? std::nan("") : double(uniform(rng)));
        }
        const QByteArray npz = pack_format::build_npz({{"time_stamp", "<f8", d.size(), pack_format::bytes_of(d.time_stamp)},
                                                       {"tag_id", "<i4", d.size(), pack_format::bytes_of(d.tag_id)},
                                                       {"value", "<f8", d.size(), pack_format::bytes_of(d.value)}});
        const std::string name = base_kit::DateTime::from_micros((start + week * kWeekSeconds) * 1000000, 0)
                                      .strftime("/tsdata/chunk_%Y%m%d_%H%M%S.npz");
        QFile f(QString::fromStdString(folder + name));
        if (!f.open(QIODevice::WriteOnly) || f.write(npz) != npz.size()) return 1;
        // The very bytes the insert sends, batch by batch.
        std::string text;
        // The CSV is cut at kBatch rows exactly as the insert cuts it, so psql loads the same text
        // the insert sends.
        for (std::size_t b = 0; b < d.size(); b += kBatch) {
            text.clear();
            pack_loader::append_copy_rows(text, d, b, std::min(d.size(), b + std::size_t(kBatch)));
            csv.write(text.data(), std::streamsize(text.size()));
        }
    }
    return csv.good() ? 0 : 1;
}

// A checkpoint first, so that neither run pays for the other's WAL.
void fresh_database(PGconn* admin, const std::string& name) {
    // The database is rebuilt from velk_template every round, so both runs start from the same
    // empty tables.
    base_kit::exec(admin, "DROP DATABASE IF EXISTS " + base_kit::quote_ident(admin, name));
    base_kit::exec(admin, "CREATE DATABASE " + base_kit::quote_ident(admin, name) + " TEMPLATE velk_template");
    base_kit::exec(admin, "CHECKPOINT");
}

long long count_rows(const std::string& db) {
    auto conn = base_kit::connect({{"dbname", db}});
    return std::atoll(PQgetvalue(base_kit::exec(conn.get(), "SELECT count(*) FROM tsdata").get(), 0, 0));
}

// The column list names four columns, so each CSV line must carry them in that order. The time
// includes starting psql and its connection.
double run_psql(PGconn* admin, const std::string& csv) {
    fresh_database(admin, "velk_bench_psql");
    const std::string command = "psql -X -q -v ON_ERROR_STOP=1 -d velk_bench_psql -c \"\\copy tsdata (time_stamp, "
                                "tag_id, value, value_quality) FROM '" + csv + "' WITH (FORMAT CSV)\"";
    const auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("psql failed");
    return seconds_since(t0);
}

// Console output of the loader goes to a discarded stream during the timing. largest is only ever
// raised, so across rounds it keeps the biggest file seen.
double run_import(PGconn* admin, const std::vector<std::string>& files, std::size_t& largest) {
    fresh_database(admin, "velk_bench_ours");
    auto conn = base_kit::connect({{"dbname", "velk_bench_ours"}});
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    const auto t0 = Clock::now();
    for (const std::string& file : files) {
        const pack_loader::SampleArray data = pack_loader::load_npz_file(file);
        largest = std::max(largest, data.size());
        pack_loader::batch_insert_tsdata_optimized(conn.get(), data, kBatch);
    }
    const double seconds = seconds_since(t0);
    std::cout.rdbuf(old);
    return seconds;
}

int measure(const std::string& folder) {
    const std::string csv = folder + "/rows.csv";
    // The CSV path is placed inside single quotes, inside double quotes, in a shell command, so
    // any of these characters would break the command.
    if (csv.find_first_of("'\"\\$`") != std::string::npos) {
        std::cerr << "folder name must not need quoting\n";
        return 2;
    }
    const std::vector<std::string> files = sample_files(folder);
    auto admin = base_kit::connect({{"dbname", "postgres"}});
    PQsetNoticeProcessor(admin.get(), [](void*, const char*) {}, nullptr);  // "does not exist, skipping"
    const char* rounds_env = std::getenv("VELK_BENCH_ROUNDS");
    // A missing, zero or unparsable VELK_BENCH_ROUNDS gives 5 rounds.
    const int kRounds = rounds_env && std::atoi(rounds_env) > 0 ? std::atoi(rounds_env) : 5;
    // Taken before any round, so the printed difference is what the rounds add to the resident
    // size.
    const double baseline = current_mib();
    // 1e9 seconds only seeds the minimum; each round's time replaces it.
    double reference = 1e9, ours = 1e9;
    std::size_t largest = 0;
    long long rows = 0;
    for (int round = 0; round < kRounds; ++round) {
        const double psql = run_psql(admin.get(), csv);
        const double insert = run_import(admin.get(), files, largest);
        // Each round's pair, for judging the noise of a shared machine.
        std::printf("round %d: psql %.2f s, insert %.2f s\n", round + 1, psql, insert);
        std::fflush(stdout);
        reference = std::min(reference, psql);
        ours = std::min(ours, insert);
        // Both databases are counted after every round, and a mismatch stops the run before any
        // figure is printed.
        rows = count_rows("velk_bench_ours");
        if (rows != count_rows("velk_bench_psql")) {
            std::cerr << "row counts differ\n";
            return 1;
        }
    }
    const double peak = peak_mib();
    for (const char* db : {"velk_bench_psql", "velk_bench_ours"})
        base_kit::exec(admin.get(), "DROP DATABASE " + base_kit::quote_ident(admin.get(), db));

    // One file's arrays (8 + 4 + 8 bytes a sample) and one batch of text (at most 56 bytes a row).
    const double bound = (double(largest) * 20.0 + double(kBatch) * 56.0) / 1048576.0;
    std::printf("samples: %s in %zu files (largest %s)\n", base_kit::group_int(rows).c_str(), files.size(),
                base_kit::group_int((long long)largest).c_str());
    std::printf("psql \\copy of the CSV: %.2f s, %s rows/s (best of %d)\n", reference,
                base_kit::group_int((long long)(double(rows) / reference)).c_str(), kRounds);
    std::printf("insert of the sample files: %.2f s, %s rows/s (best of %d)\n", ours,
                base_kit::group_int((long long)(double(rows) / ours)).c_str(), kRounds);
    // Both loads hold the same rows, so the psql time over the insert time equals the insert's
    // rows per second over psql's.
    std::printf("rows/s ratio: %.2f (target >= 0.85)\n", reference / ours);
    std::printf("peak memory: %.1f MiB, %.1f MiB above the %.1f MiB before the import (bound %.1f MiB)\n", peak,
                peak - baseline, baseline, bound);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // With fewer than three arguments the mode is empty, and the call falls through to the usage
    // text with status 2.
    const std::string mode = argc > 2 ? argv[1] : "";
    try {
        if (mode == "write" && argc == 4) return write_package(argv[2], std::atoll(argv[3]));
        if (mode == "measure" && argc == 3) return measure(argv[2]);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: bench_import write <folder> <rows> | measure <folder>\n";
    return 2;
}
