#include "npz_loading.h"
#include "package_members.h"

#include "errors.h"
#include "npy_reader.h"
#include "py_text.h"
#include "zip_reader.h"

#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

namespace pack_loader {
namespace {

constexpr std::array<const char*, 3> kFields = {"time_stamp", "tag_id", "value"};

// numpy writes headers of a few hundred bytes and reads none over 10,000.
constexpr std::size_t kMaxNpyHeader = 64 * 1024;

// A name twice, or an array both as "value" and "value.npy", is ambiguous:
// numpy would read another member than this reader.
[[noreturn]] void ambiguous(const std::string& name) {
    const std::string shown = base_kit::shown_text(name);
    throw pack_format::ZipMemberDamagedError("ZIP成员重名: " + shown, shown);
}

// Other readers cut a name at its first NUL byte: "value.npy\0x" would be a
// second "value.npy" to them.
void refuse_nul_names(const pack_format::ZipReader& zip) {
    for (const pack_format::ZipEntry& e : zip.entries())
        if (e.name.find('\0') != std::string::npos) {
            const std::string shown = base_kit::shown_text(e.name);
            throw pack_format::ZipMemberDamagedError("ZIP成员名含有NUL字节: " + shown, shown);
        }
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

// One member's array as its header describes it, data left empty.
struct Field {
    const pack_format::ZipEntry* entry = nullptr;
    pack_format::NpyArray array;
    std::size_t header_bytes = 0;
};

// Reads no more of the member than its header. A header that cannot be read
// is a fault of the content, raised only after the whole member was read
// through (keeping nothing), so that a damaged member is reported as such.
Field read_header(pack_format::ZipReader& zip, const pack_format::ZipEntry& entry) {
    Field field;
    field.entry = &entry;
    const std::string head = zip.read_prefix(entry, kMaxNpyHeader);
    try {
        field.header_bytes = pack_format::npy_header_size(head);
        if (field.header_bytes > kMaxNpyHeader)
            throw base_kit::ValueError("NPY文件头过大: " + std::to_string(field.header_bytes) + " 字节");
        field.array = pack_format::parse_npy_header(head, entry.uncompressed_size);
    } catch (const base_kit::Error&) {
        zip.stream_member(entry, [](const char*, std::size_t) {});
        throw;
    }
    return field;
}

// Streams the member's elements into `column`, reserved beforehand for all
// of them: native ones are copied, others converted piece by piece, so the
// column grows with the bytes inflated and no raw copy is held. A value that
// cannot be converted is raised after the member was read through.
template <typename T>
void stream_column(pack_format::ZipReader& zip, const Field& field, std::vector<T>& column,
                   T (*convert)(const pack_format::NpyArray&, std::uint64_t)) {
    const std::size_t item = static_cast<std::size_t>(field.array.item_size);
    const bool native = is_native<T>(field.array);
    std::size_t skip = field.header_bytes;
    std::string carry;  // a partial element between pieces
    std::exception_ptr fault;
    const auto convert_whole = [&](const char* data, std::size_t count) {
        pack_format::NpyArray view = field.array;
        view.data = std::string_view(data, count * item);
        if (native) {
            const std::size_t at = column.size();
            column.resize(at + count);
            std::memcpy(column.data() + at, data, count * item);
        } else {
            for (std::size_t i = 0; i < count; ++i) column.push_back(convert(view, i));
        }
    };
    zip.stream_member(*field.entry, [&](const char* data, std::size_t size) {
        const std::size_t skipped = std::min(skip, size);
        skip -= skipped;
        data += skipped;
        size -= skipped;
        if (fault || size == 0) return;
        try {
            if (!carry.empty()) {
                const std::size_t take = std::min(item - carry.size(), size);
                carry.append(data, take);
                data += take;
                size -= take;
                if (carry.size() < item) return;
                convert_whole(carry.data(), 1);
                carry.clear();
            }
            convert_whole(data, size / item);
            carry.assign(data + size / item * item, size % item);
        } catch (const base_kit::Error&) {
            fault = std::current_exception();
        }
    });
    if (fault) std::rethrow_exception(fault);
}

// A column of n elements from its member; a one-element array is repeated.
// The column is reserved whole, so that it never holds two copies while it
// grows, but never beyond what the member's stored bytes can inflate to: a
// forged size reserves nothing.
template <typename T>
void fill_column(pack_format::ZipReader& zip, const Field& field, std::size_t n, std::vector<T>& column,
                 T (*convert)(const pack_format::NpyArray&, std::uint64_t)) {
    if (field.array.count == n) {
        pack_format::ZipEntry stored = *field.entry;
        stored.compressed_size = std::min(stored.compressed_size, zip.archive_size());
        const std::uint64_t items = honest_size_limit(stored) / std::uint64_t(field.array.item_size);
        column.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, items)));
        stream_column(zip, field, column, convert);
        return;
    }
    std::vector<T> one;
    stream_column(zip, field, one, convert);
    column.assign(n, one.at(0));
}

// A one-byte array's rows times 20 may pass 64 bits.
std::string decimal(unsigned __int128 v) {
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(v % 10)));
        v /= 10;
    } while (v != 0);
    return digits;
}

void require_one_dimension(const Field& field, const char* name) {
    if (field.array.shape.size() > 1) throw base_kit::ValueError(std::string(name) + " 数组不是一维的");
}

SampleArray read_archive(pack_format::ZipReader& zip, std::uint64_t memory_limit) {
    refuse_nul_names(zip);
    if (const pack_format::ZipEntry* repeated = zip.first_repeated_name()) ambiguous(repeated->name);
    std::array<const pack_format::ZipEntry*, 3> members{};
    std::string missing;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        members[i] = find_array(zip, kFields[i]);
        if (!members[i]) missing += (missing.empty() ? "'" : ", '") + std::string(kFields[i]) + "'";
    }
    if (!missing.empty()) throw base_kit::ValueError("npz文件缺少必需字段: [" + missing + "]");

    // Everything the arrays will take is known from the headers before any is read.
    const Field ts = read_header(zip, *members[0]);
    if (ts.array.shape.empty()) throw base_kit::ValueError("time_stamp 数组没有第一维");
    require_one_dimension(ts, "time_stamp");
    const std::uint64_t rows = ts.array.count;
    std::array<Field, 2> others;
    for (std::size_t i = 1; i < kFields.size(); ++i) {
        others[i - 1] = read_header(zip, *members[i]);
        const pack_format::NpyArray& a = others[i - 1].array;
        require_one_dimension(others[i - 1], kFields[i]);
        if (a.count != rows && a.count != 1)
            throw base_kit::ValueError(std::string(kFields[i]) + " 数组长度 " + std::to_string(a.count) +
                                       " 与 time_stamp 长度 " + std::to_string(rows) + " 不一致");
    }
    if (rows > memory_limit / kSampleRowBytes)
        throw base_kit::ValueError("样本文件展开后过大: " + std::to_string(rows) + " 行需要 " +
                                   decimal(static_cast<unsigned __int128>(rows) * kSampleRowBytes) +
                                   " 字节内存，超出上限 " + std::to_string(memory_limit) + " 字节");
    const std::size_t n = static_cast<std::size_t>(rows);
    SampleArray samples;
    fill_column(zip, ts, n, samples.time_stamp, &pack_format::npy_as_double);
    fill_column(zip, others[0], n, samples.tag_id, &pack_format::npy_as_int32);
    fill_column(zip, others[1], n, samples.value, &pack_format::npy_as_double);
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
