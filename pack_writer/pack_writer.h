#pragma once
// The export engine: one database into one ZIP package of configuration JSON,
// NPZ sample archives (one per chunk) and metadata.
#include "base_kit/date_time.h"
#include "sample_array.h"

#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace base_kit {
class JsonWriter;
}

namespace pack_writer {

using Json = nlohmann::ordered_json;
using DateTime = base_kit::DateTime;

// {"system", "runtime_version", "architecture"}
Json get_platform_info();

// Replaces < > : " / \ | ? * by "_", folds runs of "_", strips "_" and "." at both ends.
std::string create_safe_filename(const std::string& base_name);

// A table of the configuration document, as written.
struct ExportedTable {
    std::vector<std::string> columns;
    long long row_count = 0;
};

// Writes public.<table_name> through out as the object {"columns", "data",
// "row_count"} standing at `level` of the document, reading the rows from the
// server one at a time and calling row_done after each (where the caller
// empties out's buffer). Both names must be plain identifiers; no ORDER BY
// without an order column. Returns nullopt after printing "✗ <table>
// 表导出失败: <cause>", leaving part of the object written, for the caller to
// take back. What row_done throws passes through, the statement cancelled.
std::optional<ExportedTable> export_table_data(PGconn* conn, const std::string& table_name,
                                               const std::optional<std::string>& order_column,
                                               base_kit::JsonWriter& out, int level,
                                               const std::function<void()>& row_done = nullptr);

// Writes the configuration document into output_dir and returns the
// ConfigExportSummary. Throws only when output_dir cannot be created.
Json export_velk_config(PGconn* conn, const std::string& output_dir = "exports");
// The line naming the tables that a ConfigExportSummary of status "success" left
// out ("failed_tables", present only when some were); empty when none were.
std::string left_out_notice(const Json& config_summary);

struct ValidChunk {
    std::string chunk_name;
    DateTime range_start;  // with the offset of the connection's time zone
    DateTime range_end;
    bool is_compressed = false;
};

// Chunks of tsdata that overlap [start, end), ascending range start. A
// date-time without offset means the workstation's local time. Throws on failure.
std::vector<ValidChunk> list_valid_chunks(PGconn* conn, const DateTime& start, const DateTime& end);
// Samples of [start, end) with quality 256 or null, ascending time, by COPY
// streamed through a spooled buffer. Throws on failure; the connection stays usable.
SampleArray export_tsdata_via_copy(PGconn* conn, const DateTime& start, const DateTime& end);
// The same samples through an ordinary query.
SampleArray export_tsdata_to_array(PGconn* conn, const DateTime& start, const DateTime& end);

// Receives each ExportProgressEvent ({"stage", ...}) on the exporting thread.
using ProgressCallback = std::function<void(const Json& event)>;

// Writes <output_dir>/<export_name>.zip and returns the ExportSummary. Throws
// only when output_dir cannot be created; every other failure comes back as
// status "error" with a message, and the run's package is deleted.
Json export_velk_optimized(PGconn* conn, const DateTime& start, const DateTime& end,
                           const std::string& output_dir = "velk_complete_exports",
                           const std::optional<std::string>& export_name = std::nullopt,
                           const ProgressCallback& progress_callback = nullptr);

// Self-tests against the target of SelfTestTarget (self_test.h); results as console lines.
void test_export_complete_velk_optimized();
void test_export_config();
bool test_platform_compatibility();

}  // namespace pack_writer
