#pragma once
// Importing a set of sample files into tsdata, then refreshing the aggregates.
#include "npz_loading.h"

#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace pack_loader {

// The sort key of a sample file: the leftmost "<8 digits>_<6 digits>" of its
// base name (any Unicode decimal digit counts), else the base name itself.
std::string extract_timestamp_from_filename(const std::string& filepath);

// Imports the files one by one in the order of their keys (stable), each in
// its own transaction; a failing file is recorded in failed_files and the
// next one goes on. Then refreshes tsdata_minutely, tsdata_hourly and
// tsdata_daily over [earliest first sample - 1 h, latest last sample + 1 h],
// sent as instants. Returns the TimeSeriesImportSummary (start_time,
// total_files, processed_files, total_rows, failed_files [{filename, error}],
// import_details [FileImportDetail], end_time).
// memory_limit bounds the arrays of each file (load_npz_file); one file's
// arrays are freed before the next is read.
nlohmann::ordered_json import_tsdata_from_npz(PGconn* conn, const std::vector<std::string>& npz_files,
                                              int batch_size = 50000,
                                              std::uint64_t memory_limit = sample_memory_bound());

}  // namespace pack_loader
