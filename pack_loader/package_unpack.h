#pragma once
// Unpacking a package into a private temporary folder.
#include "package_members.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pack_loader {

// A new folder "velk_import_XXXXXX" in the system's temporary directory,
// readable by the current user only. Throws base_kit::FileError when it
// cannot be made. Removed with its contents on destruction unless remove()
// already ran.
class PrivateTempDir {
public:
    PrivateTempDir();
    ~PrivateTempDir();
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    const std::string& path() const { return path_; }
    // Removes the folder with everything in it, by the bytes of the names
    // (whatever their encoding), never following a link; the failure's
    // text, or nullopt on success (also when it was already gone).
    std::optional<std::string> remove();

private:
    std::string path_;
    bool removed_ = false;
};

// What unpack_package wrote: paths relative to the folder (safe_member_path).
struct UnpackedPackage {
    std::size_t entries = 0;  // of the central directory
    std::optional<std::string> metadata;
    std::optional<std::string> config;
    bool config_folder = false;
    std::vector<std::string> samples;  // member order
};

// Extracts the members that the import reads (choose_members) below folder
// as regular files (directories as needed, never following a link). Before
// writing anything it refuses an unsound package (first_unsound_member), a
// member declaring more than its stored bytes can hold, a total beyond the
// package's expansion_limit, and a total the folder's file system has no
// room for. Throws base_kit::Error on any failure.
UnpackedPackage unpack_package(const std::string& zip_path, const std::string& folder);

// Throws base_kit::FileError when the file system of folder has less than
// bytes free.
void require_free_space(const std::string& folder, std::uint64_t bytes);

}  // namespace pack_loader
