/*
 * Opens a ZIP archive through QuaZip's minizip after checking the central directory against the
 * device's end, then records each entry's name, sizes, method, encryption flag and directory
 * offset in central-directory order. Members are reached later by seeking minizip to a recorded
 * offset, so entries_ and offsets_ stay index-aligned, and every ZipEntry passed in must be an
 * element of entries_. Checked reading goes through ZipMemberStream, which holds minizip's one
 * open current file until its end or a fault and checks CRC and length at the end. stream_member,
 * read_member and first_damaged_member build on that stream, while read_prefix and data_offset
 * open the member themselves without those end checks.
 */
#include "zip_reader.h"

#include "py_text.h"
#include "zip_directory.h"

#include <QFile>
#include <quazip/quazip.h>
#include <quazip/unzip.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace pack_format {
namespace {

// Bounds the buffer in stream_member and each read call in read_prefix.
constexpr unsigned kReadPiece = 256 * 1024;

// flag is the entry's general-purpose flag. A legacy name that is valid UTF-8 but itself contains
// U+FFFD is also taken as Latin-1.
std::string decode_name(const std::vector<char>& raw, unsigned long flag) {
    const QByteArray bytes(raw.data(), static_cast<int>(raw.size()));
    if (flag & UNZ_ENCODING_UTF8) return bytes.toStdString();
    // Legacy names: keep valid UTF-8 as is, read anything else as Latin-1.
    // Explicit sizes: the QByteArray overloads stop at a NUL byte.
    const QString utf8 = QString::fromUtf8(bytes.constData(), bytes.size());
    if (!utf8.contains(QChar::ReplacementCharacter)) return bytes.toStdString();
    return QString::fromLatin1(bytes.constData(), bytes.size()).toStdString();
}

// Turns minizip and zlib codes into message text; any other code is shown by its number.
std::string zip_error_text(int code) {
    switch (code) {
    case UNZ_ERRNO: return "读取失败";
    case UNZ_BADZIPFILE: return "ZIP结构损坏";
    case UNZ_CRCERROR: return "CRC-32校验失败";
    case UNZ_INTERNALERROR: return "ZIP读取器内部错误";
    case UNZ_PARAMERROR: return "ZIP读取参数错误";
    case Z_DATA_ERROR: return "压缩数据流损坏";
    case Z_MEM_ERROR: return "内存不足";
    case Z_STREAM_ERROR: return "压缩数据流错误";
    case Z_BUF_ERROR: return "压缩数据流不完整";
    default: return "ZIP错误 " + std::to_string(code);
    }
}

}  // namespace

// The QFile is opened here so that its error text can be reported. It is owned before QuaZip gets
// its raw pointer, and zip_ is destroyed before owned_device_.
ZipReader::ZipReader(const QString& path) {
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        throw base_kit::FileError("无法打开文件: " + base_kit::shown_text(path.toStdString()) + " (" +
                                  file->errorString().toStdString() + ")");
    owned_device_ = std::move(file);
    zip_ = std::make_unique<QuaZip>(owned_device_.get());
    open_archive(base_kit::shown_text(path.toStdString()));
}

// The caller's device is not owned; open_archive opens it read-only if it is not open yet.
ZipReader::ZipReader(QIODevice* device) : zip_(std::make_unique<QuaZip>(device)) {
    open_archive("内存数据");
}

// Closes minizip first; with auto-close turned off, QuaZip leaves the device itself open.
ZipReader::~ZipReader() {
    if (zip_ && zip_->isOpen()) zip_->close();
}

void ZipReader::open_archive(const std::string& label) {
    zip_->setAutoClose(false);
    QIODevice* device = zip_->getIoDevice();
    // Only a random-access device that is or can be opened gets the pre-check; any other device is
    // left to zip_->open to accept or refuse.
    if ((device->isOpen() || device->open(QIODevice::ReadOnly)) && !device->isSequential())
        check_central_directory(*device);
    if (!zip_->open(QuaZip::mdUnzip))
        throw ZipNotArchiveError("不是ZIP文件，未找到可读的中央目录 (" + label + ")");
    unzFile uf = zip_->getUnzFile();
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(uf, &global) != UNZ_OK)
        throw ZipNotArchiveError("ZIP中央目录无法读取");
    // Each entry is queried twice: once to learn the name length, then to fill a buffer of exactly
    // that size. Extra fields and comments are never fetched.
    int rc = unzGoToFirstFile(uf);
    while (rc == UNZ_OK) {
        unz_file_info64 info{};
        rc = unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0);
        if (rc != UNZ_OK) break;
        std::vector<char> raw(info.size_filename);
        rc = unzGetCurrentFileInfo64(uf, &info, raw.data(), raw.size(), nullptr, 0, nullptr, 0);
        if (rc != UNZ_OK) break;
        ZipEntry entry;
        entry.name = decode_name(raw, info.flag);
        entry.compressed_size = info.compressed_size;
        entry.uncompressed_size = info.uncompressed_size;
        entry.method = static_cast<unsigned>(info.compression_method);
        entry.encrypted = (info.flag & 1u) != 0;
        entries_.push_back(std::move(entry));
        // Taken before stepping on, so that go_to can later return to this entry with
        // unzSetOffset64.
        offsets_.push_back(unzGetOffset64(uf));
        rc = unzGoToNextFile(uf);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE && !(rc == UNZ_OK))
        throw ZipNotArchiveError("ZIP中央目录无法读取: " + zip_error_text(rc));
    // For example, a directory that declares 3 entries but yields 2 before the list ends is
    // refused, not read short.
    if (entries_.size() != global.number_entry)
        throw ZipNotArchiveError("ZIP中央目录条目数不符");
}

// Linear search; with repeated names the earliest entry wins.
const ZipEntry* ZipReader::find(const std::string& name) const {
    for (const ZipEntry& e : entries_)
        if (e.name == name) return &e;
    return nullptr;
}

// The views point into entries_, which stays unchanged during the scan; the entry returned is the
// second one that has the name.
const ZipEntry* ZipReader::first_repeated_name() const {
    std::unordered_set<std::string_view> seen;
    for (const ZipEntry& e : entries_)
        if (!seen.insert(e.name).second) return &e;
    return nullptr;
}

void ZipReader::go_to(const ZipEntry& entry) {
    // The index comes from the entry's address within entries_, and offsets_ at that index locates
    // it.
    const std::size_t index = static_cast<std::size_t>(&entry - entries_.data());
    if (index >= entries_.size()) throw base_kit::Error("ZIP成员不属于此归档");
    const int rc = unzSetOffset64(zip_->getUnzFile(), offsets_[index]);
    if (rc != UNZ_OK)
        throw base_kit::Error("无法定位ZIP成员 " + base_kit::shown_text(entry.name) + ": " + zip_error_text(rc));
}

// Encryption and method come from the central directory and are checked before any seek; only
// stored (0) and deflate are read. The caller must close the returned handle's current file.
void* ZipReader::open_member(const ZipEntry& entry) {
    const std::string name = base_kit::shown_text(entry.name);
    const auto damaged = [&](const std::string& text) { return ZipMemberDamagedError(text, name); };
    if (entry.encrypted) throw damaged("ZIP成员已加密，无法读取: " + name);
    if (entry.method != 0 && entry.method != Z_DEFLATED)
        throw damaged("不支持的压缩方法 " + std::to_string(entry.method) + ": " + name);
    go_to(entry);
    unzFile uf = zip_->getUnzFile();
    const int rc = unzOpenCurrentFile(uf);
    // minizip returns this code when the local header does not match the directory entry.
    if (rc == UNZ_BADZIPFILE) throw damaged("ZIP成员本地头与中央目录不符: " + name);
    if (rc != UNZ_OK) throw damaged("无法打开ZIP成员 " + name + ": " + zip_error_text(rc));
    return uf;
}

std::string ZipReader::read_prefix(const ZipEntry& entry, std::size_t max_bytes) {
    unzFile uf = open_member(entry);
    // Capped both by the caller and by the declared size: a 1 MiB cap on a 100-byte member
    // allocates only 100 bytes.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, entry.uncompressed_size));
    std::string out(want, '\0');
    std::size_t got = 0;
    while (got < want) {
        const unsigned ask = static_cast<unsigned>(std::min<std::size_t>(want - got, kReadPiece));
        const int n = unzReadCurrentFile(uf, out.data() + got, ask);
        if (n < 0) {
            unzCloseCurrentFile(uf);
            const std::string name = base_kit::shown_text(entry.name);
            throw ZipMemberDamagedError("读取ZIP成员失败 " + name + ": " + zip_error_text(n), name);
        }
        // The stream ended early; the result is then shorter than want.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    unzCloseCurrentFile(uf);  // a prefix has no CRC of its own
    out.resize(got);
    return out;
}

void ZipReader::stream_member(const ZipEntry& entry,
                              const std::function<void(const char*, std::size_t)>& sink) {
    ZipMemberStream stream(*this, entry);
    // The stream closes the member when destroyed, so an exception from sink leaves no member
    // open.
    std::vector<char> piece(kReadPiece);
    while (const std::size_t n = stream.read(piece.data(), piece.size())) sink(piece.data(), n);
}

ZipMemberStream::ZipMemberStream(ZipReader& zip, const ZipEntry& entry)
    : entry_(entry), name_(base_kit::shown_text(entry.name)), file_(zip.open_member(entry)) {}

ZipMemberStream::~ZipMemberStream() { close(); }

void ZipMemberStream::close() {
    if (file_) unzCloseCurrentFile(static_cast<unzFile>(file_));
    file_ = nullptr;
}

// After the end or a fault, file_ is null and further reads return 0. Each call asks for at most
// 2^30 bytes, which fits minizip's unsigned count and int result.
std::size_t ZipMemberStream::read(char* buf, std::size_t n) {
    if (!file_ || n == 0) return 0;
    const auto damaged = [&](const std::string& text) {
        close();
        return ZipMemberDamagedError(text, name_);
    };
    const int got = unzReadCurrentFile(static_cast<unzFile>(file_), buf,
                                       static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
    if (got < 0) throw damaged("读取ZIP成员失败 " + name_ + ": " + zip_error_text(got));
    if (got > 0) {
        total_ += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
    }
    // The member is closed only once no bytes are left, which is when minizip reports a CRC
    // mismatch. The length check then catches a total that differs from the declared size.
    const int rc = unzCloseCurrentFile(static_cast<unzFile>(file_));
    file_ = nullptr;
    if (rc == UNZ_CRCERROR) throw damaged("ZIP成员CRC-32校验失败: " + name_);
    if (rc != UNZ_OK) throw damaged("读取ZIP成员失败 " + name_ + ": " + zip_error_text(rc));
    if (total_ != entry_.uncompressed_size)
        throw damaged("ZIP成员数据长度与目录不符: " + name_ + " (解压得到 " + std::to_string(total_) +
                      " 字节，目录声明 " + std::to_string(entry_.uncompressed_size) + " 字节)");
    return 0;
}

std::string ZipReader::read_member(const ZipEntry& entry, std::uint64_t max_bytes) {
    // The declared size is checked against the cap before anything is inflated.
    if (entry.uncompressed_size > max_bytes)
        throw base_kit::Error("ZIP成员过大 (" + std::to_string(entry.uncompressed_size) +
                              " 字节): " + base_kit::shown_text(entry.name));
    // Grows with the bytes inflated, never with the declared size.
    std::string out;
    stream_member(entry, [&](const char* data, std::size_t n) { out.append(data, n); });
    return out;
}

std::uint64_t ZipReader::data_offset(const ZipEntry& entry) {
    go_to(entry);
    unzFile uf = zip_->getUnzFile();
    int method = 0;
    int level = 0;
    // The last argument 1 opens the member raw, so nothing is inflated and the stream position is
    // the first stored byte after the local header. The encryption and method checks of
    // open_member are skipped.
    const int rc = unzOpenCurrentFile2(uf, &method, &level, 1);
    const std::string name = base_kit::shown_text(entry.name);
    if (rc == UNZ_BADZIPFILE) throw ZipMemberDamagedError("ZIP成员本地头与中央目录不符: " + name, name);
    if (rc != UNZ_OK) throw base_kit::Error("无法打开ZIP成员 " + name + ": " + zip_error_text(rc));
    const std::uint64_t offset = unzGetCurrentFileZStreamPos64(uf);
    unzCloseCurrentFile(uf);
    return offset;
}

std::uint64_t ZipReader::archive_size() const {
    return static_cast<std::uint64_t>(zip_->getIoDevice()->size());
}

std::optional<std::string> ZipReader::first_damaged_member() {
    for (const ZipEntry& entry : entries_) {
        try {
            // Each member is read through and discarded. Only ZipMemberDamagedError is caught, so
            // a base_kit::Error from go_to still propagates.
            stream_member(entry, [](const char*, std::size_t) {});
        } catch (const ZipMemberDamagedError& e) {
            return e.member();
        }
    }
    return std::nullopt;
}

}  // namespace pack_format
