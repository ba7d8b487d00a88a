#pragma once
// Importing one whole export package: configuration tables, then samples.
#include "npz_loading.h"

#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include <string>

namespace pack_loader {

// Unpacks the package into a private temporary folder (removed before
// returning), shows its metadata, optionally empties tsdata, imports the
// configuration document and, only when that import was complete, every
// sample file. Returns the CompleteImportSummary: import_time, source_file,
// temp_dir, config_import, tsdata_import, status ("success" or "error") and,
// with "error", error ("导入过程中发生错误: ..."). A run in which any sample
// file failed has status "error" naming the failed files. Throws
// base_kit::FileError "导出文件不存在: <path>" when nothing is at export_file,
// and base_kit::FileError when the temporary folder cannot be made.
// sample_memory_limit bounds the arrays of each sample file (load_npz_file).
nlohmann::ordered_json import_complete_velk(PGconn* conn, const std::string& export_file,
                                            bool clear_config_tables = false, bool clear_tsdata = false,
                                            int batch_size = 50000,
                                            std::uint64_t sample_memory_limit = sample_memory_bound());

}  // namespace pack_loader
