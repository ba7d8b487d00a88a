#pragma once
// Checking an export package before anything is imported from it.
#include "npz_loading.h"

#include <nlohmann/json.hpp>

#include <cstdint>

#include <string>

namespace pack_loader {

// Runs the seven printed checks on the package file and returns the
// ValidationResult (validation_time, file_path, file_exists, file_size_mb,
// file_hash, zip_structure, metadata, config_data, tsdata_files,
// integrity_checks, overall_status, recommendations). Never throws.
// sample_memory_limit bounds the arrays of each sample file the detailed
// check loads (load_npz_file), and the sample file it holds beside them.
nlohmann::ordered_json validate_export_package(const std::string& export_file, bool detailed_check = false,
                                               std::uint64_t sample_memory_limit = sample_memory_bound());

// Prints a ValidationResult as the sectioned report. Throws base_kit::Error
// naming a missing key or a value of the wrong kind, after the lines before it.
void print_validation_report(const nlohmann::ordered_json& validation_result);

}  // namespace pack_loader
