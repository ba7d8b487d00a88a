#pragma once
// A byte buffer that stays in memory up to a limit and then moves its whole
// content into an unnamed temporary file, which receives all further writes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pack_writer {

inline constexpr std::size_t SPOOL_MEMORY_LIMIT = 524288000;

class SpoolBuffer {
public:
    explicit SpoolBuffer(std::size_t memory_limit = SPOOL_MEMORY_LIMIT) : limit_(memory_limit) {}
    ~SpoolBuffer() { close(); }
    SpoolBuffer(const SpoolBuffer&) = delete;
    SpoolBuffer& operator=(const SpoolBuffer&) = delete;

    // Throws base_kit::FileError when the temporary file cannot be made or written.
    void write(const char* data, std::size_t n);
    std::size_t size() const { return size_; }
    bool spilled() const { return file_ != nullptr; }
    // Hands the content from its start to `sink` in pieces of any size.
    void read_all(const std::function<void(std::string_view)>& sink);
    // Makes every write readable by read_at; throws base_kit::FileError.
    void flush();
    // At most max bytes of the content from `from`, in place or copied into
    // scratch; at least one while any is left. Safe on several threads at
    // once after flush() and before the next write. Throws base_kit::FileError.
    std::string_view read_at(std::uint64_t from, std::size_t max, std::string& scratch) const;
    // Discards the content; the temporary file goes with it.
    void close();

private:
    // The memory grows by blocks of fixed size, never by copying what it
    // holds, and all blocks together never exceed the limit.
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    void spill();
    std::size_t limit_;
    std::size_t size_ = 0;
    std::size_t held_ = 0;
    std::vector<Block> blocks_;
    std::FILE* file_ = nullptr;
};

}  // namespace pack_writer
