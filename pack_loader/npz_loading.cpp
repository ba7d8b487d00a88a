#include "npz_loading.h"

#include "errors.h"
#include "npy_reader.h"
#include "zip_reader.h"

#include <QFileInfo>
#include <QIODevice>

#include <array>

namespace pack_loader {
namespace {

// No single array of a sample file comes near this; larger declared sizes
// are refused before anything is allocated.
constexpr std::uint64_t kMaxArrayBytes = std::uint64_t{2} << 30;

constexpr std::array<const char*, 3> kFields = {"time_stamp", "tag_id", "value"};

const pack_format::ZipEntry* find_array(const pack_format::ZipReader& zip, const std::string& name) {
    const pack_format::ZipEntry* plain = nullptr;
    for (const pack_format::ZipEntry& e : zip.entries()) {
        if (e.name == name + ".npy") return &e;
        if (!plain && e.name == name) plain = &e;
    }
    return plain;
}

template <typename T>
void fill_field(std::vector<T>& field, const pack_format::NpyArray& array, std::size_t n,
                const char* name, T (*convert)(const pack_format::NpyArray&, std::uint64_t)) {
    if (array.shape.size() > 1)
        throw base_kit::ValueError(std::string(name) + " 数组不是一维的");
    if (array.count == n) {
        if constexpr (std::is_same_v<T, double>)
            pack_format::npy_to_doubles(array, field);
        else
            pack_format::npy_to_int32s(array, field);
        return;
    }
    if (array.count != 1)
        throw base_kit::ValueError(std::string(name) + " 数组长度 " + std::to_string(array.count) +
                                   " 与 time_stamp 长度 " + std::to_string(n) + " 不一致");
    field.assign(n, convert(array, 0));
}

SampleArray read_archive(pack_format::ZipReader& zip) {
    std::array<const pack_format::ZipEntry*, 3> members{};
    std::string missing;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        members[i] = find_array(zip, kFields[i]);
        if (!members[i]) missing += (missing.empty() ? "'" : ", '") + std::string(kFields[i]) + "'";
    }
    if (!missing.empty()) throw base_kit::ValueError("npz文件缺少必需字段: [" + missing + "]");

    SampleArray samples;
    {
        // Each member's raw bytes go as soon as its column is filled, so a file
        // never holds more than its columns and one raw member.
        const std::string bytes = zip.read_member(*members[0], kMaxArrayBytes);
        const pack_format::NpyArray ts = pack_format::parse_npy(bytes);
        if (ts.shape.empty()) throw base_kit::ValueError("time_stamp 数组没有第一维");
        if (ts.shape.size() > 1) throw base_kit::ValueError("time_stamp 数组不是一维的");
        pack_format::npy_to_doubles(ts, samples.time_stamp);
    }
    const std::size_t n = samples.time_stamp.size();

    {
        const std::string bytes = zip.read_member(*members[1], kMaxArrayBytes);
        fill_field(samples.tag_id, pack_format::parse_npy(bytes), n, "tag_id",
                   &pack_format::npy_as_int32);
    }
    {
        const std::string bytes = zip.read_member(*members[2], kMaxArrayBytes);
        fill_field(samples.value, pack_format::parse_npy(bytes), n, "value",
                   &pack_format::npy_as_double);
    }
    return samples;
}

}  // namespace

SampleArray load_npz_file(const std::string& filepath) {
    const QString path = QString::fromStdString(filepath);
    const QFileInfo info(path);
    if (filepath.empty() || !info.exists()) throw base_kit::FileError("文件不存在: " + filepath);
    if (filepath.size() < 4 || filepath.compare(filepath.size() - 4, 4, ".npz") != 0)
        throw base_kit::ValueError("文件必须是npz格式: " + filepath);
    if (info.isDir()) throw base_kit::FileError("无法读取文件（是文件夹）: " + filepath);
    pack_format::ZipReader zip(path);
    return read_archive(zip);
}

SampleArray load_npz_file(QIODevice& buffer) {
    pack_format::ZipReader zip(&buffer);
    return read_archive(zip);
}

}  // namespace pack_loader
