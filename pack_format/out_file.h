#pragma once
// A file written through the operating system's own calls. QFile drops the
// reason of a short write ("Unknown error"); here every failure keeps it
// ("No space left on device", "Permission denied", ...).
#include <cstddef>
#include <cstdint>
#include <string>

namespace pack_format {

class OutFile {
public:
    // Creates or truncates `path` for writing; `extra_flags` are added to the
    // open flags (O_NOFOLLOW, O_EXCL). Throws base_kit::FileError
    // "<what> <path>: <reason>" here and in write and close.
    explicit OutFile(std::string path, int extra_flags = 0, unsigned mode = 0666, const char* what = "无法写入文件");
    ~OutFile();  // closes unchecked; call close() to learn of a failure
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    void write(const char* data, std::size_t n);  // at the end of what was written
    void close();

    // The same without exceptions, for code called from C (QuaZip): false
    // on failure, with the reason in reason().
    bool try_write_at(std::uint64_t offset, const char* data, std::size_t n) noexcept;
    bool try_close() noexcept;
    const std::string& reason() const { return reason_; }
    const std::string& path() const { return path_; }
    // The end of the furthest write: the file's size when nothing failed.
    std::uint64_t size() const { return end_; }

private:
    [[noreturn]] void fail() const;
    std::string path_;
    const char* what_;
    int fd_ = -1;
    std::uint64_t end_ = 0;
    std::string reason_;
};

// Writes `bytes` as the whole content of a new or replaced file.
void write_whole_file(const std::string& path, const std::string& bytes);

}  // namespace pack_format
