#pragma once
// The steps of validate_export_package, each filling its part of the record.
#include "py_values.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pack_format {
class ZipReader;
}

namespace pack_loader::validation {

// Step 1; false when nothing is at the path (record finished, return at once).
bool check_file(Json& result, const std::string& path);
// Step 2; nullptr when the file is no archive (record finished). file_list
// out. The archive it opens serves the steps after it: a damaged directory
// is read once.
std::unique_ptr<pack_format::ZipReader> check_archive(Json& result, const std::string& path,
                                                      std::vector<std::string>& file_list);
// Steps 3 and 4; they catch their own failures. Step 3 tells how much memory
// the metadata it keeps in the record takes; step 4 leaves that much of the
// documents' cap to the configuration, so that the two never pass it together.
std::uint64_t check_metadata(Json& result, pack_format::ZipReader& zip, const std::vector<std::string>& file_list);
void check_config(Json& result, pack_format::ZipReader& zip, const std::vector<std::string>& file_list,
                  std::uint64_t memory_held);
// Step 5; catches its own failures. The detailed check holds one sample file
// at a time, and its arrays, each within sample_memory_limit.
void check_samples(Json& result, pack_format::ZipReader& zip, const std::vector<std::string>& file_list,
                   bool detailed_check, std::uint64_t sample_memory_limit);
// Steps 6 and 7.
void check_integrity(Json& result, bool detailed_check);
void decide_verdict(Json& result);

// Folder tree of member names, 64 folders deep at most (the rest of a longer
// name is the last one's entry); throws when a name clashes with "_files".
Json directory_tree(const std::vector<std::string>& names);

}  // namespace pack_loader::validation
