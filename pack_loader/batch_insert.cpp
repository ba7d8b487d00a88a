#include "batch_insert.h"

#include "chunk_compression.h"
#include "copy_rows.h"

#include "base_kit/console.h"
#include "base_kit/date_time.h"
#include "base_kit/pq_util.h"
#include "base_kit/py_text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

namespace pack_loader {

using Json = nlohmann::ordered_json;
using base_kit::console_line;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kPieceRows = 2048;  // about 100 KB of text
using RenderRows = void (*)(std::string&, const SampleArray&, std::size_t, std::size_t);

struct BatchCounts {
    std::size_t total = 0;
    long long batches = 0;
};

Json zero_result() {
    return {{"total_inserted", 0}, {"insert_time_ms", 0}, {"batches_processed", 0}, {"avg_batch_size", 0}};
}

Json batch_result(const BatchCounts& counts, Clock::time_point started, Clock::time_point ended) {
    const double elapsed = std::chrono::duration<double, std::milli>(ended - started).count();
    return {{"total_inserted", (long long)counts.total},
            {"insert_time_ms", base_kit::py_round(elapsed, 2)},
            {"batches_processed", counts.batches},
            {"avg_batch_size", (long long)counts.total / counts.batches}};
}

// libpq is always in autocommit; what can fail is a closed connection or an
// open transaction, which would swallow the batches.
void require_autocommit(PGconn* conn) {
    if (PQstatus(conn) != CONNECTION_OK) throw base_kit::DatabaseError(base_kit::connection_error_text(conn));
    if (PQtransactionStatus(conn) != PQTRANS_IDLE)
        throw base_kit::DatabaseError("连接上已有未结束的事务");
}

void roll_back(PGconn* conn) {
    if (PQtransactionStatus(conn) == PQTRANS_INTRANS || PQtransactionStatus(conn) == PQTRANS_INERROR)
        PQclear(PQexec(conn, "ROLLBACK"));
}

std::string percent_text(std::size_t end, std::size_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", double(end) / double(n) * 100.0);
    return buf;
}

// One COPY per batch with a progress line after each; the first failure is
// thrown with the counts as far as they came. A batch goes out in pieces
// rendered one after the other, so the server parses one piece while the next
// is rendered, and neither this buffer nor libpq's (which keeps the size of the
// largest piece it was handed) ever holds a whole batch.
void copy_batches(PGconn* conn, const SampleArray& data, int batch_size, RenderRows render, BatchCounts& counts) {
    const std::size_t n = data.size();
    const std::size_t step = std::size_t(std::max(batch_size, 1));
    std::string text;
    for (std::size_t start = 0; start < n; start += step) {
        const std::size_t end = std::min(start + step, n);
        base_kit::CopyIn copy(conn, tsdata_copy_sql);
        for (std::size_t at = start; at < end; at += kPieceRows) {
            text.clear();
            render(text, data, at, std::min(at + kPieceRows, end));
            copy.put(text);
        }
        copy.finish();
        counts.total += end - start;
        ++counts.batches;
        console_line("    批次 " + std::to_string(counts.batches) + ": " + percent_text(end, n) + "% (" +
                     base_kit::group_int((long long)counts.total) + "/" + base_kit::group_int((long long)n) + ")");
    }
}

void print_compressed(const Json& compression) {
    const long long compressed = compression.at("chunks_compressed").get<long long>();
    if (compressed > 0) console_line("    成功压缩了 " + std::to_string(compressed) + " 个chunk");
}

}  // namespace

Json batch_insert_tsdata_optimized(PGconn* conn, const SampleArray& data, int batch_size) {
    if (data.empty()) return zero_result();
    const auto started = Clock::now();
    require_autocommit(conn);
    BatchCounts counts;
    try {
        base_kit::exec(conn, "BEGIN");
        copy_batches(conn, data, batch_size, append_copy_rows, counts);
        base_kit::exec(conn, "COMMIT");
    } catch (const std::exception& e) {
        roll_back(conn);
        console_line(std::string("    插入发生错误: ") + e.what());
        throw;
    }
    const Json result = batch_result(counts, started, Clock::now());
    try {
        print_compressed(compress_chunks_before_time(conn, base_kit::DateTime::from_timestamp(data.time_stamp[0])));
    } catch (const std::exception&) {
        // The samples are committed; a compression that failed only leaves chunks as they were.
    }
    return result;
}

Json batch_insert_tsdata(PGconn* conn, const SampleArray& data, int batch_size) {
    if (data.empty()) return zero_result();
    const auto started = Clock::now();
    require_autocommit(conn);
    BatchCounts counts;
    copy_batches(conn, data, batch_size, append_local_copy_rows, counts);
    const Json result = batch_result(counts, started, Clock::now());
    try {
        const Json compression =
            compress_chunks_before_time(conn, base_kit::DateTime::from_timestamp(data.time_stamp[0]));
        const std::string error = compression.value("error", std::string());
        if (!error.empty())
            console_line("    压缩过程出现错误: " + error);
        else
            print_compressed(compression);
    } catch (const std::exception& e) {
        console_line(std::string("    压缩警告: ") + e.what());
    }
    return result;
}

}  // namespace pack_loader
