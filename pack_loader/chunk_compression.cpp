/*
 * Lists the uncompressed chunks of the tsdata hypertable whose range ends at or before a given
 * instant, then compresses each one with its own statement. Counts, chunk names and per-chunk
 * errors are collected into a JSON result as the loop goes. A chunk that fails is recorded and the
 * loop moves on to the next. A failure of the listing query is caught by the outer handler and
 * stored under "error", so database failures come back in the result instead of being thrown.
 * wall_text gives the local wall-clock form printed when nothing is found.
 */
#include "chunk_compression.h"

#include "base_kit/console.h"
#include "base_kit/pq_util.h"

#include <exception>

namespace pack_loader {

using Json = nlohmann::ordered_json;
using base_kit::console_line;

std::string wall_text(const base_kit::DateTime& t) {
    return t.naive().isoformat(' ');
}

Json compress_chunks_before_time(PGconn* conn, const base_kit::DateTime& before_time) {
    Json result = {{"chunks_found", 0}, {"chunks_compressed", 0}, {"chunks_failed", 0},
                   {"compressed_chunks", Json::array()}, {"failed_chunks", Json::array()}};
    // A naive instant is pinned to the process's local zone first, so the isoformat sent below
    // carries an offset and the server's TimeZone setting cannot shift the bound.
    const base_kit::DateTime bound = before_time.is_naive() ? before_time.to_local() : before_time;
    try {
        const auto rows = base_kit::exec(conn,
                                         "SELECT chunk_schema, chunk_name\n"
                                         "FROM timescaledb_information.chunks\n"
                                         "WHERE hypertable_name = 'tsdata'\n"
                                         "AND NOT is_compressed\n"
                                         "AND range_end <= $1::timestamptz",
                                         {bound.isoformat()});
        const int n = PQntuples(rows.get());
        result["chunks_found"] = n;
        // With no rows the result keeps its zero counts and empty arrays, and no compress
        // statement is sent.
        if (n == 0) {
            console_line("    没有找到需要压缩的chunk (before_time: " + wall_text(bound) + ")");
            return result;
        }
        console_line("    找到 " + std::to_string(n) + " 个需要压缩的chunk");
        int compressed = 0;
        int failed = 0;
        for (int i = 0; i < n; ++i) {
            const std::string schema(base_kit::cell(rows.get(), i, 0).value());
            const std::string table(base_kit::cell(rows.get(), i, 1).value());
            const std::string name = schema + "." + table;
            try {
                // Quoted from the view's own names; a chunk that a policy compressed
                // since the listing is no failure.
                base_kit::exec(conn,
                               "SELECT compress_chunk(format('%I.%I', $1::text, $2::text)::regclass, "
                               "if_not_compressed => true)",
                               {schema, table});
                result["chunks_compressed"] = ++compressed;
                result["compressed_chunks"].push_back(name);
                console_line("    ✓ 压缩完成: " + name);
            } catch (const std::exception& e) {
                // Catching here keeps one chunk's failure from stopping the rest: it is counted,
                // stored with its error text, and the next chunk is still tried.
                result["chunks_failed"] = ++failed;
                result["failed_chunks"].push_back({{"chunk_name", name}, {"error", e.what()}});
                console_line("    ✗ 压缩失败 " + name + ": " + e.what());
            }
        }
        console_line("    总计压缩了 " + std::to_string(compressed) + "/" + std::to_string(n) + " 个chunk");
    } catch (const std::exception& e) {
        console_line(std::string("    压缩查询失败: ") + e.what());
        result["error"] = e.what();
    }
    return result;
}

}  // namespace pack_loader
