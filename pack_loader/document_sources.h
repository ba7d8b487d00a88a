#pragma once
// Where document text is read from piece by piece: files, ZIP members, and
// UTF-16/UTF-32 bytes decoded on the way, so that no document is held whole.
#include "json_events.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace pack_format {
class ZipMemberStream;
}

namespace pack_loader {

// A file's bytes from `begin` up to `end` (or its end). Throws
// base_kit::FileError "无法打开文件 …" / "读取文件失败 …".
class FileTextSource final : public base_kit::TextSource {
public:
    explicit FileTextSource(const std::string& path, std::uint64_t begin = 0,
                            std::uint64_t end = std::numeric_limits<std::uint64_t>::max());
    ~FileTextSource() override;
    FileTextSource(const FileTextSource&) = delete;
    FileTextSource& operator=(const FileTextSource&) = delete;
    std::size_t read(char* buf, std::size_t n) override;
    std::uint64_t size() const { return size_; }

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t at_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t size_ = 0;
};

class ZipTextSource final : public base_kit::TextSource {
public:
    explicit ZipTextSource(pack_format::ZipMemberStream& stream) : stream_(stream) {}
    std::size_t read(char* buf, std::size_t n) override;

private:
    pack_format::ZipMemberStream& stream_;
};

// A Unicode encoding other than UTF-8 that a JSON reader recognises by the
// byte pattern of a document's start.
struct Encoding {
    const char* name;
    std::size_t unit;  // bytes per code unit: 2 or 4
    bool big_endian;
    std::size_t skip;  // the byte-order mark
};
// `start` holds the document's first four bytes, or all of a shorter one.
std::optional<Encoding> detect_encoding(std::string_view start);

// Decodes bytes of an encoding fed piece by piece, as a strict decoder:
// anything that is no character throws base_kit::Error "文本不是有效的<name>".
class UnitDecoder {
public:
    explicit UnitDecoder(const Encoding& e) : e_(e) {}
    // Appends the UTF-8 text of every whole character in the piece to out;
    // returns the bytes appended. Without out, counts them in counted().
    std::size_t feed(std::string_view piece, std::string* out);
    // The bytes ended: a character left open is invalid.
    void finish() const;
    std::uint64_t counted() const { return counted_; }

private:
    [[noreturn]] void invalid() const;
    // Decodes the characters of b that start before limit; where it stopped.
    std::size_t decode(std::string_view b, std::size_t limit, std::string* out);

    Encoding e_;
    std::size_t skipped_ = 0;
    std::string carry_;  // the start of a character cut by the piece's end
    std::uint64_t counted_ = 0;
};

// UTF-8 text decoded from a source of UTF-16 or UTF-32 bytes.
class DecodedTextSource final : public base_kit::TextSource {
public:
    DecodedTextSource(base_kit::TextSource& bytes, const Encoding& e) : bytes_(bytes), decoder_(e) {}
    std::size_t read(char* buf, std::size_t n) override;

private:
    base_kit::TextSource& bytes_;
    UnitDecoder decoder_;
    std::string text_;  // decoded, not yet handed out
    std::size_t given_ = 0;
    bool ended_ = false;
};

// Reads the source to its end; the position of its first byte that is no
// part of valid UTF-8 (base_kit::invalid_utf8_at), or npos.
std::uint64_t first_invalid_utf8(base_kit::TextSource& source);

}  // namespace pack_loader
