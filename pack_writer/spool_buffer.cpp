/*
 * Keeps written bytes in memory blocks while the total stays within limit_; the first write that
 * would exceed it copies every block into an unnamed temporary file, which then takes that write
 * and all later ones. size_ counts all content wherever it lies, while held_ counts block capacity
 * and drops to zero once the content is spilled. Content is read back either by read_all, which
 * replays it from the start, or by read_at after flush(), which reads at an offset without using
 * the stream's position.
 */
#include "spool_buffer.h"

#include "base_kit/errors.h"
#include "base_kit/prefault.h"

#include <QByteArray>
#include <QDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdlib.h>
#include <unistd.h>

namespace pack_writer {

namespace {

// Largest block; a block is smaller only when less room than this is left under the limit.
constexpr std::size_t BLOCK_SIZE = std::size_t(8) << 20;

[[noreturn]] void fail(const std::string& what, int err)
{
    throw base_kit::FileError(what + ": " + std::strerror(err));
}

}  // namespace

void SpoolBuffer::spill()
{
    // mkstemp rewrites the trailing XXXXXX in place, so it needs a writable copy of the path.
    QByteArray pattern = QDir::temp().filePath("velk_copy_XXXXXX").toLocal8Bit();
    int fd = mkstemp(pattern.data());
    if (fd < 0)
        fail("无法创建临时文件", errno);
    // Unlinked at once: the file has no name and goes when it is closed.
    ::unlink(pattern.constData());
    file_ = fdopen(fd, "w+b");
    if (!file_) {
        int err = errno;
        ::close(fd);
        fail("无法创建临时文件", err);
    }
    // Each block is freed as soon as it is written, so memory shrinks during the spill rather than
    // after it.
    for (Block& b : blocks_) {
        if (std::fwrite(b.bytes.get(), 1, b.used, file_) != b.used)
            fail("写入临时文件失败", errno);
        b = Block();
    }
    blocks_.clear();
    held_ = 0;
}

void SpoolBuffer::write(const char* data, std::size_t n)
{
    // The check uses size_ before it grows, so memory can fill up to exactly the limit: with limit
    // 10 and size 8, n=2 stays in memory, while n=3 spills before any of the three bytes is
    // written.
    if (!file_ && size_ + n > limit_)
        spill();
    if (file_) {
        if (std::fwrite(data, 1, n, file_) != n)
            fail("写入临时文件失败", errno);
        size_ += n;
        return;
    }
    size_ += n;
    while (n > 0) {
        if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
            // Room is left: the content stays within the limit and every block before is full.
            std::size_t capacity = std::min(BLOCK_SIZE, limit_ - held_);
            blocks_.push_back({std::unique_ptr<char[]>(new char[capacity]), capacity, 0});
            base_kit::prefault(blocks_.back().bytes.get(), capacity);
            held_ += capacity;
        }
        Block& b = blocks_.back();
        std::size_t take = std::min(n, b.capacity - b.used);
        std::memcpy(b.bytes.get() + b.used, data, take);
        b.used += take;
        data += take;
        n -= take;
    }
}

void SpoolBuffer::read_all(const std::function<void(std::string_view)>& sink)
{
    if (!file_) {
        for (const Block& b : blocks_)
            sink(std::string_view(b.bytes.get(), b.used));
        return;
    }
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)
        fail("读取临时文件失败", errno);
    std::vector<char> block(BLOCK_SIZE);
    for (;;) {
        std::size_t got = std::fread(block.data(), 1, block.size(), file_);
        if (got)
            sink(std::string_view(block.data(), got));
        // A short read ends the loop; ferror tells a read failure apart from end of file.
        if (got < block.size()) {
            if (std::ferror(file_))
                fail("读取临时文件失败", errno);
            break;
        }
    }
}

void SpoolBuffer::flush()
{
    if (file_ && std::fflush(file_) != 0)
        fail("写入临时文件失败", errno);
}

std::string_view SpoolBuffer::read_at(std::uint64_t from, std::size_t max, std::string& scratch) const
{
    // An empty view means nothing is left from this offset on.
    if (from >= size_)
        return {};
    max = std::size_t(std::min<std::uint64_t>(max, size_ - from));
    if (!file_) {
        for (const Block& b : blocks_) {
            if (from < b.used)
                return std::string_view(b.bytes.get() + from, std::min(max, b.used - std::size_t(from)));
            // With two full 8 MiB blocks, from = 9 MiB ends up 1 MiB into the second block; a view
            // never crosses a block end, so it can be shorter than max.
            from -= b.used;
        }
        return {};
    }
    // pread keeps no shared file position, so readers do not disturb each other.
    scratch.resize(max);
    for (;;) {
        // Only EINTR retries; a read returning 0 before size_ is reached means the file holds less
        // than was counted.
        ssize_t got = ::pread(fileno(file_), scratch.data(), max, off_t(from));
        if (got > 0) {
            scratch.resize(std::size_t(got));
            return scratch;
        }
        if (got == 0)
            throw base_kit::FileError("读取临时文件失败: 文件比写入的短");
        if (errno != EINTR)
            fail("读取临时文件失败", errno);
    }
}

void SpoolBuffer::close()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    // Also works on a buffer that never spilled, and leaves it empty and ready to be written
    // again.
    blocks_.clear();
    held_ = 0;
    size_ = 0;
}

}  // namespace pack_writer
