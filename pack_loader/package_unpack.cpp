/*
 * Extracts the package members that the import reads into a folder through POSIX calls, and makes
 * and removes the private temporary folder they go to. unpack_package first refuses an unsound
 * archive. It then sums the chosen members' declared sizes and checks them against
 * honest_size_limit, expansion_limit and the file system's free space. Only after all of that does
 * it create folders and stream each member into its own file. Removal works through directory
 * descriptors, opening and deleting each name relative to its open parent without following links,
 * so a link is deleted rather than entered.
 */
#include "package_unpack.h"

#include "pack_format/out_file.h"
#include "pack_format/zip_reader.h"

#include "base_kit/errors.h"
#include "base_kit/py_text.h"

#include <QDir>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace pack_loader {
namespace {

// errno is read first, since building the text may change it.
std::string errno_text(const std::string& what, const std::string& path) {
    const int error = errno;
    return what + " " + base_kit::shown_text(path) + ": " + std::strerror(error);
}

// Makes a directory below an existing one; an existing entry must be a real directory.
void make_directory(const std::string& path) {
    // Mode 0700 keeps the folders inside to the owner, as the temporary folder is.
    if (::mkdir(path.c_str(), 0700) == 0) return;
    struct stat st;
    // An existing entry passes only if lstat, which does not follow a link, finds a directory; a
    // link to a directory is refused.
    if (errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw base_kit::FileError(errno_text("无法创建目录", path));
}

// Empties the directory open as fd (taken over) by the names' bytes; the
// failure's text, if any. Entries that cannot go are passed over, the rest go.
std::optional<std::string> remove_entries(int fd, const std::string& path) {
    // fdopendir takes over fd and closedir later closes it; only when fdopendir fails is fd closed
    // by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const std::string failure = errno_text("无法删除", path);
        ::close(fd);
        return failure;
    }
    // Names are gathered before any removal, so deleting does not disturb the reading of the
    // directory.
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    std::optional<std::string> failure;
    const int at = ::dirfd(dir);
    for (const std::string& name : names) {
        const std::string inner = path + "/" + name;
        struct stat st;
        if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry already gone counts as removed, not as a failure.
            if (errno != ENOENT) failure = errno_text("无法删除", inner);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // A subdirectory is emptied through a descriptor opened relative to this one without
            // following links; if that fails, the subdirectory itself is left in place.
            const int sub = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                failure = errno_text("无法删除", inner);
                continue;
            }
            if (auto inner_failure = remove_entries(sub, inner)) {
                failure = inner_failure;
                continue;
            }
        }
        // When several entries fail, the text of the last one is returned.
        if (::unlinkat(at, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
            failure = errno_text("无法删除", inner);
    }
    ::closedir(dir);
    return failure;
}

void write_member(pack_format::ZipReader& zip, const pack_format::ZipEntry& entry, const std::string& folder,
                  const std::string& relative) {
    // Makes each folder on the way, outermost first: "tsdata/a.npz" makes folder/tsdata and then
    // writes the file.
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
        make_directory(folder + "/" + relative.substr(0, slash));
    pack_format::OutFile out(folder + "/" + relative, O_NOFOLLOW, 0600);
    zip.stream_member(entry, [&](const char* data, std::size_t size) { out.write(data, size); });
    out.close();
}

std::string megabytes(std::uint64_t bytes) {
    return base_kit::format_fixed(static_cast<double>(bytes) / 1048576.0, 2) + " MB";
}

}  // namespace

PrivateTempDir::PrivateTempDir() {
    std::string pattern = QDir::tempPath().toStdString() + "/velk_import_XXXXXX";
    // mkdtemp fills in the XXXXXX and creates the folder with mode 0700, never reusing an existing
    // name.
    if (!::mkdtemp(pattern.data())) throw base_kit::FileError(errno_text("无法创建临时目录", pattern));
    path_ = pattern;
}

PrivateTempDir::~PrivateTempDir() {
    // A failure to remove is dropped here; calling remove() first returns its text.
    if (!removed_) remove();
}

std::optional<std::string> PrivateTempDir::remove() {
    // Set first, so the destructor does not try again after a failed removal.
    removed_ = true;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        return errno_text("无法删除", path_);
    }
    // The folder itself is removed only when all its entries went.
    if (auto failure = remove_entries(fd, path_)) return failure;
    if (::rmdir(path_.c_str()) != 0 && errno != ENOENT) return errno_text("无法删除", path_);
    return std::nullopt;
}

void require_free_space(const std::string& folder, std::uint64_t bytes) {
    struct statvfs fs;
    if (::statvfs(folder.c_str(), &fs) != 0) throw base_kit::FileError(errno_text("无法查询磁盘空间", folder));
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize.
    const std::uint64_t free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    if (bytes > free_bytes)
        throw base_kit::FileError("临时目录磁盘空间不足: 需要 " + megabytes(bytes) + "，可用 " + megabytes(free_bytes) +
                                  " (" + folder + ")");
}

UnpackedPackage unpack_package(const std::string& zip_path, const std::string& folder) {
    pack_format::ZipReader zip(QString::fromStdString(zip_path));
    const std::vector<pack_format::ZipEntry>& entries = zip.entries();
    if (const auto unsound = first_unsound_member(zip))
        throw pack_format::ZipMemberDamagedError(unsound->text, unsound->name);
    std::vector<std::string> names;
    for (const pack_format::ZipEntry& e : entries) names.push_back(e.name);
    const PackageMembers chosen = choose_members(names);
    std::vector<std::size_t> wanted = chosen.samples;
    if (chosen.metadata) wanted.push_back(*chosen.metadata);
    if (chosen.config) wanted.push_back(*chosen.config);
    // Members are written in central-directory order, whatever the order of the choices.
    std::sort(wanted.begin(), wanted.end());
    // Room for every byte and a block per file (rounding, folders).
    std::uint64_t need = 0;
    for (std::size_t i : wanted) {
        const pack_format::ZipEntry& e = entries[i];
        // Checked before the member is counted, so a declared size its stored bytes cannot give is
        // refused outright.
        if (e.uncompressed_size > honest_size_limit(e))
            throw pack_format::ZipMemberDamagedError(
                "ZIP成员声明的大小超出其压缩数据所能容纳的上限 (声明 " + std::to_string(e.uncompressed_size) +
                    " 字节，压缩数据 " + std::to_string(e.compressed_size) + " 字节，压缩比上限 " +
                    std::to_string(kMaxDeflateRatio) + ":1): " + base_kit::shown_text(e.name),
                base_kit::shown_text(e.name));
        // Example: members of 10 and 5,000 bytes need 10 + 5,000 + 2 × 4,096 = 13,202 bytes.
        need += e.uncompressed_size + 4096;
    }
    const std::uint64_t limit = expansion_limit(zip.archive_size());
    if (need > limit)
        throw base_kit::ValueError("ZIP文件展开后过大: 需要 " + megabytes(need) + "，超出 " +
                                   megabytes(zip.archive_size()) + " 的压缩包所允许的 " + megabytes(limit));
    require_free_space(folder, need);
    UnpackedPackage unpacked;
    unpacked.entries = entries.size();
    unpacked.config_folder = chosen.config_folder;
    for (std::size_t i : wanted) write_member(zip, entries[i], folder, safe_member_path(entries[i].name));
    // The same paths the members were written to.
    const auto path_of = [&](std::size_t i) { return safe_member_path(entries[i].name); };
    if (chosen.metadata) unpacked.metadata = path_of(*chosen.metadata);
    if (chosen.config) unpacked.config = path_of(*chosen.config);
    for (std::size_t i : chosen.samples) unpacked.samples.push_back(path_of(i));
    return unpacked;
}

}  // namespace pack_loader
