#include "package_unpack.h"

#include "pack_format/out_file.h"
#include "pack_format/zip_reader.h"

#include "base_kit/errors.h"

#include <QDir>
#include <QString>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pack_loader {
namespace {

std::string errno_text(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

std::vector<std::string> safe_parts(const std::string& name) {
    std::vector<std::string> parts;
    std::string part;
    auto flush = [&] {
        const bool drive = part.size() == 2 && part[1] == ':' &&
                           ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
        if (!part.empty() && part != "." && part != ".." && !drive) parts.push_back(part);
        part.clear();
    };
    for (char c : name) {
        if (c == '/' || c == '\\')
            flush();
        else
            part += c;
    }
    flush();
    return parts;
}

// Makes a directory below an existing one; an existing entry must be a real directory.
void make_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return;
    struct stat st;
    if (errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw base_kit::FileError(errno_text("无法创建目录", path));
}

}  // namespace

PrivateTempDir::PrivateTempDir() {
    std::string pattern = QDir::tempPath().toStdString() + "/velk_import_XXXXXX";
    if (!::mkdtemp(pattern.data())) throw base_kit::FileError(errno_text("无法创建临时目录", pattern));
    path_ = pattern;
}

PrivateTempDir::~PrivateTempDir() {
    if (!removed_) remove();
}

std::optional<std::string> PrivateTempDir::remove() {
    removed_ = true;
    QDir dir(QString::fromStdString(path_));
    if (!dir.exists()) return std::nullopt;
    if (dir.removeRecursively()) return std::nullopt;
    return "无法删除 " + path_;
}

std::string safe_member_path(const std::string& member_name) {
    std::string out;
    for (const std::string& part : safe_parts(member_name)) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

std::size_t unpack_package(const std::string& zip_path, const std::string& folder) {
    pack_format::ZipReader zip(QString::fromStdString(zip_path));
    for (const pack_format::ZipEntry& entry : zip.entries()) {
        const std::vector<std::string> parts = safe_parts(entry.name);
        if (parts.empty()) continue;
        std::string path = folder;
        const std::size_t dirs = entry.is_directory() ? parts.size() : parts.size() - 1;
        for (std::size_t i = 0; i < dirs; ++i) {
            path += '/' + parts[i];
            make_directory(path);
        }
        if (entry.is_directory()) continue;
        path += '/' + parts.back();
        pack_format::OutFile out(path, O_NOFOLLOW, 0600);
        zip.stream_member(entry, [&](const char* data, std::size_t size) { out.write(data, size); });
        out.close();
    }
    return zip.entries().size();
}

}  // namespace pack_loader
