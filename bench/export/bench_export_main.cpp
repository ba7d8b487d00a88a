// The whole export of a database against psql's COPY of the same rows to
// /dev/null, in the same run. Connection from libpq's environment (PGHOST,
// PGPORT, PGUSER, PGPASSWORD or PGPASSFILE); the database is argv[1].
#include "pack_writer.h"
#include "spool_buffer.h"

#include "base_kit/pq_util.h"
#include "base_kit/py_text.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double peak_mib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

double load_average()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : 0.0;
}

// CPU seconds of this process, all threads, user and system.
double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string db = argc > 1 ? argv[1] : "velk_bench";
    if (db.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) {
        std::cerr << "database name: lower-case letters, digits and _ only\n";
        return 2;
    }
    base_kit::PgConn conn = base_kit::connect({{"dbname", db}});
    auto bounds = base_kit::exec(conn.get(),
                                 "SELECT min(time_stamp), max(time_stamp) + interval '1 microsecond', count(*) "
                                 "FROM tsdata");
    if (PQgetisnull(bounds.get(), 0, 0)) {
        std::cerr << "no samples in " << db << "\n";
        return 2;
    }
    auto start = base_kit::parse_timestamp(PQgetvalue(bounds.get(), 0, 0));
    auto end = base_kit::parse_timestamp(PQgetvalue(bounds.get(), 0, 1));
    auto biggest = base_kit::exec(conn.get(),
                                  "SELECT count(*) FROM tsdata WHERE value_quality = 256 OR value_quality IS NULL "
                                  "GROUP BY floor(extract(epoch FROM time_stamp) / 604800) ORDER BY 1 DESC LIMIT 1");
    long long biggest_rows = std::atoll(PQgetvalue(biggest.get(), 0, 0));

    // The same statement the export runs per chunk, over the whole window.
    std::string copy = "COPY (SELECT EXTRACT(EPOCH FROM time_stamp), tag_id, value FROM public.tsdata "
                       "WHERE time_stamp >= '" + start.isoformat(' ') + "' AND time_stamp < '" + end.isoformat(' ') +
                       "' AND (value_quality = 256 OR value_quality IS NULL) ORDER BY time_stamp ASC) "
                       "TO STDOUT WITH (FORMAT CSV, HEADER FALSE, NULL 'NaN')";
    // The first run counts the bytes of the CSV text as well (wc reads the pipe beside psql).
    std::string psql = "psql -X -q -d " + db + " -c \"" + copy + "\"";
    long long csv_bytes = 0;
    auto run_psql = [&](bool count) {
        auto t0 = std::chrono::steady_clock::now();
        std::string command = psql + (count ? " | wc -c" : " > /dev/null");
        FILE* p = popen(command.c_str(), "r");
        char line[64] = {};
        bool ok = p && (!count || std::fgets(line, sizeof line, p));
        if (!p || pclose(p) != 0 || !ok) {
            std::cerr << "psql failed\n";
            std::exit(1);
        }
        if (count)
            csv_bytes = std::atoll(line);
        return seconds_since(t0);
    };
    double reference = run_psql(true);

    QTemporaryDir out;
    pack_writer::Json summary;
    double export_seconds = 0;
    double export_cpu = 0;
    {
        std::ostringstream sink;
        std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
        double cpu0 = cpu_seconds();
        auto t0 = std::chrono::steady_clock::now();
        summary = pack_writer::export_velk_optimized(conn.get(), start, end, out.path().toStdString(),
                                                     std::string("bench"));
        export_seconds = seconds_since(t0);
        export_cpu = cpu_seconds() - cpu0;
        std::cout.rdbuf(old);
    }
    double peak = peak_mib();
    reference = std::min(reference, run_psql(false));
    if (summary["status"] != "success") {
        std::cerr << "export failed: " << summary.value("message", "") << "\n";
        return 1;
    }
    long long rows = summary["tsdata_export"]["total_rows"].get<long long>();
    // The largest chunk's CSV text (in memory up to the spool's limit) and its
    // arrays (20 bytes a row) plus 64 MiB.
    double largest_csv = rows > 0 ? double(csv_bytes) * double(biggest_rows) / double(rows) : 0.0;
    bool spills = largest_csv > double(pack_writer::SPOOL_MEMORY_LIMIT);
    double bound = (std::min(largest_csv, double(pack_writer::SPOOL_MEMORY_LIMIT)) + double(biggest_rows) * 20.0) /
                       1048576.0 + 64.0;
    double target = spills ? 1.3 : 1.5;
    std::printf("samples: %s in %zu chunks (largest %s, its CSV %.1f MiB%s), package %.2f MB\n",
                base_kit::group_int(rows).c_str(), summary["tsdata_export"]["exported_chunks"].size(),
                base_kit::group_int(biggest_rows).c_str(), largest_csv / 1048576.0,
                spills ? ", spilled to a file" : "", summary["total_size_mb"].get<double>());
    std::printf("psql COPY to /dev/null: %.2f s (best of 2)\n", reference);
    std::printf("export: %.2f s, ratio %.2f (target <= %.2f)\n", export_seconds, export_seconds / reference, target);
    // On a shared machine the wall time waits for the server as much as for this process.
    std::printf("export CPU (all threads): %.2f s; load average at the end: %.2f\n", export_cpu, load_average());
    std::printf("peak memory: %.1f MiB (bound: %.1f MiB)\n", peak, bound);
    return 0;
}
