#include "npz_loading.h"

#include "errors.h"
#include "npy_reader.h"
#include "py_text.h"
#include "zip_reader.h"

#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <array>
#include <cstring>

namespace pack_loader {
namespace {

// No single array of a sample file comes near this; larger declared sizes
// are refused before anything is allocated.
constexpr std::uint64_t kMaxArrayBytes = std::uint64_t{2} << 30;

constexpr std::array<const char*, 3> kFields = {"time_stamp", "tag_id", "value"};

// A name twice, or an array both as "value" and "value.npy", is ambiguous:
// numpy would read another member than this reader.
[[noreturn]] void ambiguous(const std::string& name) {
    const std::string shown = base_kit::shown_text(name);
    throw pack_format::ZipMemberDamagedError("ZIP成员重名: " + shown, shown);
}

const pack_format::ZipEntry* find_array(const pack_format::ZipReader& zip, const std::string& name) {
    const pack_format::ZipEntry* with_suffix = zip.find(name + ".npy");
    const pack_format::ZipEntry* plain = zip.find(name);
    if (with_suffix && plain) ambiguous(name);
    return with_suffix ? with_suffix : plain;
}

template <typename T>
bool is_native(const pack_format::NpyArray& a) {
    return !a.swap && a.item_size == int(sizeof(T)) && a.kind == (std::is_same_v<T, double> ? 'f' : 'i');
}

// Reads one member's array. Elements that already have the column's type and
// byte order stream straight into `column` (true is returned and array.data
// points there), so a file never holds a raw copy of them; any other member
// is kept whole in `raw`, array.data pointing into it. Both grow with the
// bytes inflated, never with the declared size or shape: stream_member
// refuses a member whose data ends early. Faults of the NPY content are
// raised only after the whole member was read, so a damaged member is
// reported as such first.
template <typename T>
bool read_array(pack_format::ZipReader& zip, const pack_format::ZipEntry& entry, std::vector<T>& column,
                std::string& raw, pack_format::NpyArray& array) {
    if (entry.uncompressed_size > kMaxArrayBytes) zip.read_member(entry, kMaxArrayBytes);  // refuses it
    const std::uint64_t total = entry.uncompressed_size;
    column.clear();
    std::string head;
    std::size_t header = 0;
    enum { reading_header, streaming, whole } mode = reading_header;
    std::size_t filled = 0;
    const auto take = [&](const char* data, std::size_t size) {
        if (mode != streaming) {
            raw.append(data, size);
            return;
        }
        if (size == 0) return;
        // resize grows the capacity geometrically, so appending stays linear.
        column.resize((filled + size + sizeof(T) - 1) / sizeof(T));
        std::memcpy(reinterpret_cast<char*>(column.data()) + filled, data, size);
        filled += size;
    };
    zip.stream_member(entry, [&](const char* data, std::size_t size) {
        if (mode != reading_header) return take(data, size);
        head.append(data, size);
        try {
            if (head.size() < std::min<std::uint64_t>(12, total)) return;
            header = pack_format::npy_header_size(head);
            if (head.size() < header) return;
            array = pack_format::parse_npy_header(head, total);
        } catch (const base_kit::Error&) {
            mode = whole;
            raw = std::move(head);
            return;
        }
        mode = is_native<T>(array) ? streaming : whole;
        if (mode == streaming) {
            take(head.data() + header, head.size() - header);
            head = std::string();
        } else {
            raw = std::move(head);
        }
    });
    if (mode != streaming) {
        if (mode == reading_header) raw = std::move(head);
        array = pack_format::parse_npy(raw);
        return false;
    }
    // The stream had exactly its declared size, which parse_npy_header matched with the shape.
    array.data = std::string_view(reinterpret_cast<const char*>(column.data()), filled);
    return true;
}

// Memory for the arrays of one file is bounded from outside (by what the
// package holding it may unfold to), so that nested deflate cannot make a
// small package cost gigabytes. Declared sizes are checked, so that refusing
// costs nothing; a member whose data ends before its declaration is damaged.
void require_declared(const pack_format::ZipEntry& entry, std::uint64_t limit, const std::string& name) {
    if (entry.uncompressed_size > limit)
        throw base_kit::ValueError("样本文件展开后过大: " + name + " 声明 " + std::to_string(entry.uncompressed_size) +
                                   " 字节，超出内存上限 " + std::to_string(limit) + " 字节");
}

// A column of n elements from its member; a one-element array is repeated.
// memory_left is what the file may still take; the column's share goes.
template <typename T>
void fill_field(pack_format::ZipReader& zip, const pack_format::ZipEntry& entry, std::vector<T>& field,
                std::size_t n, const char* name, T (*convert)(const pack_format::NpyArray&, std::uint64_t),
                std::uint64_t& memory_left) {
    require_declared(entry, memory_left, name);
    memory_left -= std::uint64_t{n} * sizeof(T);
    std::string raw;
    pack_format::NpyArray array;
    const bool streamed = read_array(zip, entry, field, raw, array);
    if (array.shape.size() > 1)
        throw base_kit::ValueError(std::string(name) + " 数组不是一维的");
    if (array.count == n) {
        if (streamed) return;
        if constexpr (std::is_same_v<T, double>)
            pack_format::npy_to_doubles(array, field);
        else
            pack_format::npy_to_int32s(array, field);
        return;
    }
    if (array.count != 1)
        throw base_kit::ValueError(std::string(name) + " 数组长度 " + std::to_string(array.count) +
                                   " 与 time_stamp 长度 " + std::to_string(n) + " 不一致");
    const T first = convert(array, 0);
    field.assign(n, first);
}

SampleArray read_archive(pack_format::ZipReader& zip, std::uint64_t memory_limit) {
    if (const pack_format::ZipEntry* repeated = zip.first_repeated_name()) ambiguous(repeated->name);
    std::array<const pack_format::ZipEntry*, 3> members{};
    std::string missing;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        members[i] = find_array(zip, kFields[i]);
        if (!members[i]) missing += (missing.empty() ? "'" : ", '") + std::string(kFields[i]) + "'";
    }
    if (!missing.empty()) throw base_kit::ValueError("npz文件缺少必需字段: [" + missing + "]");

    SampleArray samples;
    require_declared(*members[0], memory_limit, "time_stamp");
    {
        std::string raw;
        pack_format::NpyArray ts;
        const bool streamed = read_array(zip, *members[0], samples.time_stamp, raw, ts);
        if (ts.shape.empty()) throw base_kit::ValueError("time_stamp 数组没有第一维");
        if (ts.shape.size() > 1) throw base_kit::ValueError("time_stamp 数组不是一维的");
        if (!streamed) pack_format::npy_to_doubles(ts, samples.time_stamp);
    }
    const std::size_t n = samples.time_stamp.size();
    // Repeated one-element arrays take their full length too.
    if (std::uint64_t{n} * kSampleRowBytes > memory_limit)
        throw base_kit::ValueError("样本文件展开后过大: " + std::to_string(n) + " 行需要 " +
                                   std::to_string(std::uint64_t{n} * kSampleRowBytes) + " 字节内存，超出上限 " +
                                   std::to_string(memory_limit) + " 字节");
    std::uint64_t memory_left = memory_limit - std::uint64_t{n} * sizeof(double);
    fill_field(zip, *members[1], samples.tag_id, n, "tag_id", &pack_format::npy_as_int32, memory_left);
    fill_field(zip, *members[2], samples.value, n, "value", &pack_format::npy_as_double, memory_left);
    return samples;
}

}  // namespace

SampleArray load_npz_file(const std::string& filepath, std::uint64_t memory_limit) {
    const QString path = QString::fromStdString(filepath);
    const QFileInfo info(path);
    const std::string shown = base_kit::shown_text(filepath);
    if (filepath.empty() || !info.exists()) throw base_kit::FileError("文件不存在: " + shown);
    if (filepath.size() < 4 || filepath.compare(filepath.size() - 4, 4, ".npz") != 0)
        throw base_kit::ValueError("文件必须是npz格式: " + shown);
    if (info.isDir()) throw base_kit::FileError("无法读取文件（是文件夹）: " + shown);
    pack_format::ZipReader zip(path);
    return read_archive(zip, memory_limit);
}

SampleArray load_npz_file(QIODevice& buffer, std::uint64_t memory_limit) {
    pack_format::ZipReader zip(&buffer);
    return read_archive(zip, memory_limit);
}

}  // namespace pack_loader
