/*
 * Imports sample files into the database in the order of a key cut from each file's name, then
 * refreshes three continuous aggregate views over the span the imported rows cover.
 * import_tsdata_from_npz sorts the paths by extract_timestamp_from_filename. For each file it
 * loads the arrays with load_npz_file, hands them to batch_insert_tsdata_optimized, and records
 * counts and timings in a JSON summary, or a failure entry if the file throws. The first and last
 * stamps of each imported file are kept as Span values. After the loop, refresh_aggregates widens
 * their union by an hour on each side before refreshing.
 */
#include "tsdata_import.h"

#include "batch_insert.h"
#include "chunk_compression.h"
#include "npz_loading.h"

#include "base_kit/console.h"
#include "base_kit/date_time.h"
#include "base_kit/pq_util.h"
#include "base_kit/py_text.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>

namespace pack_loader {

using Json = nlohmann::ordered_json;
using base_kit::console_line;
using base_kit::DateTime;

namespace {

// Cuts at the last '/' only; a path without one is returned whole, so a bare file name is its own
// base name.
std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string local_text(const DateTime& t) {
    return t.to_local().naive().isoformat();
}

std::string ms_text(double ms) {
    return base_kit::format_fixed(ms, 2);
}

// One instant per bound of the window, kept beside the summary's texts.
struct Span {
    // Passed to DateTime::from_timestamp as the stamp of the file's first row; last holds the
    // stamp of its last row, taken from the ends of the arrays rather than as a minimum and
    // maximum.
    double first = 0;
    double last = 0;
};

// Must be given at least one span, since front() is read before the loop; the caller only calls it
// after a file was imported, and each imported file pushes one span. Any exception is printed as a
// warning and swallowed, so a failed refresh never fails the import, and a failure in one view
// skips the views after it.
void refresh_aggregates(PGconn* conn, const std::vector<Span>& spans) {
    console_line("\n--- 刷新连续聚合视图 ---");
    try {
        double first = spans.front().first;
        double last = spans.front().last;
        for (const Span& s : spans) {
            first = std::min(first, s.first);
            last = std::max(last, s.last);
        }
        const DateTime from = DateTime::from_timestamp(first);
        const DateTime to = DateTime::from_timestamp(last);
        // One hour in microseconds, 3,600,000,000; samples from 10:15 to 12:40 give a refresh
        // window of 09:15 to 13:40.
        const std::int64_t hour = 3600LL * 1000000;
        const DateTime start = DateTime::from_micros(from.micros() - hour, 0).to_local();
        const DateTime end = DateTime::from_micros(to.micros() + hour, 0).to_local();
        console_line("  计算刷新范围: " + wall_text(from) + " -> " + wall_text(to));
        console_line("  实际执行范围: " + wall_text(start) + " -> " + wall_text(end) + " (放宽1小时)");
        const struct {
            const char* name;
            const char* label;
        } views[] = {{"tsdata_minutely", "分钟级"}, {"tsdata_hourly", "小时级"}, {"tsdata_daily", "日级"}};
        // Views go from the finest to the coarsest: minutely, then hourly, then daily.
        for (const auto& v : views) {
            console_line(std::string("  刷新") + v.label + "聚合 (" + v.name + ")...");
            base_kit::exec(conn,
                           std::string("CALL refresh_continuous_aggregate('") + v.name +
                               "', $1::timestamptz, $2::timestamptz)",
                           {start.isoformat(), end.isoformat()});
            console_line(std::string("  ✓ ") + v.name + " 刷新完成");
        }
        console_line("  ✓ 所有连续聚合视图刷新完成");
    } catch (const std::exception& e) {
        console_line(std::string("  ⚠ 连续聚合刷新警告: ") + e.what());
    }
}

}  // namespace

// The key is the whole match, both digit groups with their underscore: a name such as
// x_12345678_123456.npz gives 12345678_123456. A name without the pattern falls back to its base
// name, which then sorts among the keys by its bytes.
std::string extract_timestamp_from_filename(const std::string& filepath) {
    static const QRegularExpression stamp(QStringLiteral("(\\d{8})_(\\d{6})"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    const std::string name = base_name(filepath);
    const auto match = stamp.match(QString::fromStdString(name));
    return match.hasMatch() ? match.captured(0).toStdString() : name;
}

Json import_tsdata_from_npz(PGconn* conn, const std::vector<std::string>& npz_files, int batch_size,
                            std::uint64_t memory_limit) {
    console_line("开始导入时间序列数据...");
    console_line("对 " + std::to_string(npz_files.size()) + " 个npz文件按时间顺序排序...");
    std::vector<std::pair<std::string, std::string>> files;  // key, path
    files.reserve(npz_files.size());
    // Pairs of key and path; the stable sort keeps files with equal keys in the order they were
    // given.
    for (const std::string& path : npz_files) files.emplace_back(extract_timestamp_from_filename(path), path);
    // UTF-8 byte order is code point order.
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    console_line("文件导入顺序:");
    // Only the first five files are listed; the rest are counted in one line.
    for (std::size_t i = 0; i < files.size() && i < 5; ++i)
        console_line("  " + std::to_string(i + 1) + ". " + base_kit::shown_text(base_name(files[i].second)) +
                     " (时间戳: " + base_kit::shown_text(files[i].first) + ")");
    if (files.size() > 5) console_line("  ... 还有 " + std::to_string(files.size() - 5) + " 个文件");

    // processed_files and total_rows are rewritten after every successful file, so the summary
    // reflects the files done so far; end_time is added after the loop.
    Json summary = {{"start_time", local_text(DateTime::now_utc())},
                    {"total_files", files.size()},
                    {"processed_files", 0},
                    {"total_rows", 0},
                    {"failed_files", Json::array()},
                    {"import_details", Json::array()}};
    std::vector<Span> spans;
    long long processed = 0;
    long long total_rows = 0;
    const std::size_t n = files.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::string& path = files[k].second;
        const std::string name = base_name(path);
        console_line("\n[" + std::to_string(k + 1) + "/" + std::to_string(n) + "] 正在导入: " +
                     base_kit::shown_text(name));
        try {
            const auto t0 = std::chrono::steady_clock::now();
            // The arrays live only for this iteration and are freed before the next file is
            // loaded.
            const SampleArray data = load_npz_file(path, memory_limit);
            const double load_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            console_line("  ✓ 文件加载成功: " + base_kit::group_int((long long)data.size()) + " 行数据，耗时 " +
                         ms_text(load_ms) + " ms");
            // An empty file is neither processed nor failed: it adds nothing to the summary's
            // counts or lists.
            if (data.empty()) {
                console_line("  ⚠ 文件为空，跳过");
                continue;
            }
            console_line("  开始批量插入...");
            const Json result = batch_insert_tsdata_optimized(conn, data, batch_size);
            // The result's keys are read with at(), so a result missing one throws and the file is
            // recorded as failed.
            const long long inserted = result.at("total_inserted").get<long long>();
            const double insert_ms = result.at("insert_time_ms").get<double>();
            console_line("  ✓ 导入成功: " + base_kit::group_int(inserted) + " 行，耗时 " + ms_text(insert_ms) + " ms");
            console_line("    批次数: " + result.at("batches_processed").dump() +
                         ", 平均每批: " + result.at("avg_batch_size").dump() + " 行");
            // The first and last elements of time_stamp, not its minimum and maximum; data is
            // non-empty here, so both exist.
            const Span span{data.time_stamp.front(), data.time_stamp.back()};
            summary["import_details"].push_back(
                {{"filename", name},
                 {"rows_imported", inserted},
                 {"load_time_ms", base_kit::py_round(load_ms, 2)},
                 {"insert_time_ms", result.at("insert_time_ms")},
                 {"total_time_ms", base_kit::py_round(load_ms + insert_ms, 2)},
                 {"first_timestamp", local_text(DateTime::from_timestamp(span.first))},
                 {"last_timestamp", local_text(DateTime::from_timestamp(span.last))},
                 {"unique_tags", pack_format::distinct_tag_count(data.tag_id)},
                 {"batches_processed", result.at("batches_processed")}});
            // Counters move only after the insert returned, so a file that throws leaves them as
            // they were.
            spans.push_back(span);
            total_rows += inserted;
            summary["total_rows"] = total_rows;
            summary["processed_files"] = ++processed;
        } catch (const std::exception& e) {
            const std::string why = base_kit::shown_text(e.what());
            summary["failed_files"].push_back({{"filename", name}, {"error", why}});
            console_line("  ✗ 导入失败: " + why);
        }
    }
    summary["end_time"] = local_text(DateTime::now_utc());
    console_line("\n时间序列数据导入完成！");
    console_line("成功处理: " + std::to_string(processed) + "/" + std::to_string(n) + " 个文件");
    console_line("总导入行数: " + base_kit::group_int(total_rows));
    // processed > 0 implies spans is non-empty, which refresh_aggregates relies on.
    if (processed > 0)
        refresh_aggregates(conn, spans);
    else
        console_line("  跳过聚合刷新（没有成功导入的文件）");
    return summary;
}

}  // namespace pack_loader
