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

void roll_back(PGconn* conn) {
    if (PQtransactionStatus(conn) == PQTRANS_INTRANS || PQtransactionStatus(conn) == PQTRANS_INERROR)
        PQclear(PQexec(conn, "ROLLBACK"));
}

std::string percent_text(std::size_t end, std::size_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", double(end) / double(n) * 100.0);
    return buf;
}

}  // namespace

Json batch_insert_tsdata_optimized(PGconn* conn, const SampleArray& data, int batch_size) {
    const std::size_t n = data.size();
    if (n == 0)
        return {{"total_inserted", 0}, {"insert_time_ms", 0}, {"batches_processed", 0}, {"avg_batch_size", 0}};
    const auto started = std::chrono::steady_clock::now();
    std::size_t total = 0;
    long long batches = 0;
    if (PQstatus(conn) != CONNECTION_OK) throw base_kit::DatabaseError(base_kit::connection_error_text(conn));
    if (PQtransactionStatus(conn) != PQTRANS_IDLE)
        throw base_kit::DatabaseError("连接上已有未结束的事务");
    const std::size_t step = std::size_t(std::max(batch_size, 1));
    try {
        base_kit::exec(conn, "BEGIN");
        std::string text;
        for (std::size_t start = 0; start < n; start += step) {
            const std::size_t end = std::min(start + step, n);
            text.clear();
            append_copy_rows(text, data, start, end);
            base_kit::CopyIn copy(conn, tsdata_copy_sql);
            copy.put(text);
            copy.finish();
            total += end - start;
            ++batches;
            console_line("    批次 " + std::to_string(batches) + ": " + percent_text(end, n) + "% (" +
                         base_kit::group_int((long long)total) + "/" + base_kit::group_int((long long)n) + ")");
        }
        base_kit::exec(conn, "COMMIT");
    } catch (const std::exception& e) {
        roll_back(conn);
        console_line(std::string("    插入发生错误: ") + e.what());
        throw;
    }
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    try {
        const auto first = base_kit::DateTime::from_timestamp(data.time_stamp[0]);
        const Json compression = compress_chunks_before_time(conn, first);
        const long long compressed = compression.value("chunks_compressed", 0LL);
        if (compressed > 0) console_line("    成功压缩了 " + std::to_string(compressed) + " 个chunk");
    } catch (const std::exception&) {
        // The samples are committed; a compression that failed only leaves chunks as they were.
    }
    return {{"total_inserted", (long long)total},
            {"insert_time_ms", base_kit::py_round(elapsed, 2)},
            {"batches_processed", batches},
            {"avg_batch_size", (long long)total / batches}};
}

}  // namespace pack_loader
