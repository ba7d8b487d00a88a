#pragma once
// Reading ZIP archives (files or any QIODevice) through QuaZip's minizip.
// Sizes in the archive are never trusted: members are read only up to their
// declared size and a caller's cap, and a short or long stream is an error.
#include "errors.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QIODevice;
class QuaZip;

namespace pack_format {

// The bytes are no ZIP archive (no end-of-central-directory record, or a
// central directory that cannot be read).
class ZipNotArchiveError : public base_kit::ValueError {
public:
    using ValueError::ValueError;
};

// One member cannot be read back whole: its local header disagrees with the
// central directory, its stream is corrupt or ends before (or runs past) its
// declared size, its data fails the CRC-32 check, or it is encrypted or
// compressed by a method other than stored and deflate. member() names it,
// as texts show names: control characters escaped (base_kit::shown_text).
class ZipMemberDamagedError : public base_kit::Error {
public:
    ZipMemberDamagedError(const std::string& text, std::string member)
        : Error(text), member_(std::move(member)) {}
    const std::string& member() const { return member_; }

private:
    std::string member_;
};

struct ZipEntry {
    std::string name;  // UTF-8
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    unsigned method = 0;
    bool encrypted = false;
    bool is_directory() const { return !name.empty() && name.back() == '/'; }
};

class ZipReader;

// A member's inflated bytes read on demand, checked as stream_member checks
// them: a fault shows as ZipMemberDamagedError from read(). One at a time
// per archive, and not beside other reads of it.
class ZipMemberStream {
public:
    ZipMemberStream(ZipReader& zip, const ZipEntry& entry);
    ~ZipMemberStream();
    ZipMemberStream(const ZipMemberStream&) = delete;
    ZipMemberStream& operator=(const ZipMemberStream&) = delete;
    // Up to n bytes; 0 only at the member's end, once its length and CRC-32
    // have been found right.
    std::size_t read(char* buf, std::size_t n);

private:
    void close();

    const ZipEntry& entry_;
    std::string name_;  // as texts show it
    void* file_ = nullptr;  // open until the end or a fault
    std::uint64_t total_ = 0;
};

class ZipReader {
public:
    // Throws base_kit::FileError when the file cannot be opened and
    // ZipNotArchiveError when it is no archive.
    explicit ZipReader(const QString& path);
    // Reads from an open or openable device that outlives the reader.
    explicit ZipReader(QIODevice* device);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Every member in central-directory order, directory entries included.
    const std::vector<ZipEntry>& entries() const { return entries_; }
    // The first member of that exact name, or nullptr.
    const ZipEntry* find(const std::string& name) const;
    // The first member whose exact name an earlier one already has, or
    // nullptr: readers disagree on which of the two such a name means.
    const ZipEntry* first_repeated_name() const;

    // Passes the member's inflated bytes to sink piece by piece, never more
    // than its declared size. Throws ZipMemberDamagedError for any fault of
    // the member; what sink throws passes through.
    void stream_member(const ZipEntry& entry,
                       const std::function<void(const char*, std::size_t)>& sink);
    // At most the first max_bytes of the member (fewer when its stream ends
    // early), unchecked: a prefix has no CRC. Throws ZipMemberDamagedError
    // when the member cannot be opened or inflated that far.
    std::string read_prefix(const ZipEntry& entry, std::size_t max_bytes);
    // The whole member; refuses one whose declared size exceeds max_bytes.
    // Memory grows with the bytes inflated, not with the declared size.
    std::string read_member(const ZipEntry& entry, std::uint64_t max_bytes);

    // Where the member's stored bytes begin in the archive, from its local
    // header; throws ZipMemberDamagedError when that header disagrees with
    // the central directory.
    std::uint64_t data_offset(const ZipEntry& entry);
    std::uint64_t archive_size() const;

    // Reads every member through; the name of the first damaged one, if any.
    std::optional<std::string> first_damaged_member();

private:
    friend class ZipMemberStream;
    void open_archive(const std::string& label);
    void go_to(const ZipEntry& entry);
    // Positions on the member and opens its stream (minizip's unzFile).
    void* open_member(const ZipEntry& entry);

    std::unique_ptr<QIODevice> owned_device_;
    std::unique_ptr<QuaZip> zip_;
    std::vector<ZipEntry> entries_;
    std::vector<std::uint64_t> offsets_;
};

}  // namespace pack_format
