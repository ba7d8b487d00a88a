#pragma once
// Unpacking a package into a private temporary folder.
#include <cstddef>
#include <optional>
#include <string>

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
    // Removes the folder; the failure's text, or nullopt on success (also when
    // it was already gone).
    std::optional<std::string> remove();

private:
    std::string path_;
    bool removed_ = false;
};

// The member name as a relative path: "/" and "\" separate parts; empty, ".",
// ".." and drive ("C:") parts are dropped. "" when nothing is left.
std::string safe_member_path(const std::string& member_name);

// Extracts every member of the ZIP archive below folder as regular files
// (directories as needed, never following a link). Returns the number of
// entries of the central directory. Throws base_kit::Error on any failure.
std::size_t unpack_package(const std::string& zip_path, const std::string& folder);

}  // namespace pack_loader
