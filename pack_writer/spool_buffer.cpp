#include "spool_buffer.h"

#include "base_kit/errors.h"

#include <QByteArray>
#include <QDir>

#include <cerrno>
#include <cstring>
#include <stdlib.h>
#include <unistd.h>
#include <vector>

namespace pack_writer {

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw base_kit::FileError(what + ": " + std::strerror(errno));
}

}  // namespace

void SpoolBuffer::spill()
{
    QByteArray pattern = QDir::temp().filePath("velk_copy_XXXXXX").toLocal8Bit();
    int fd = mkstemp(pattern.data());
    if (fd < 0)
        fail("无法创建临时文件");
    // Unlinked at once: the file has no name and goes when it is closed.
    ::unlink(pattern.constData());
    file_ = fdopen(fd, "w+b");
    if (!file_) {
        ::close(fd);
        fail("无法创建临时文件");
    }
    if (!memory_.empty() && std::fwrite(memory_.data(), 1, memory_.size(), file_) != memory_.size())
        fail("写入临时文件失败");
    std::string().swap(memory_);
}

void SpoolBuffer::write(const char* data, std::size_t n)
{
    if (!file_ && size_ + n > limit_)
        spill();
    if (file_) {
        if (std::fwrite(data, 1, n, file_) != n)
            fail("写入临时文件失败");
    } else {
        memory_.append(data, n);
    }
    size_ += n;
}

void SpoolBuffer::read_all(const std::function<void(std::string_view)>& sink)
{
    if (!file_) {
        sink(memory_);
        return;
    }
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)
        fail("读取临时文件失败");
    std::vector<char> block(std::size_t(8) << 20);
    for (;;) {
        std::size_t got = std::fread(block.data(), 1, block.size(), file_);
        if (got)
            sink(std::string_view(block.data(), got));
        if (got < block.size()) {
            if (std::ferror(file_))
                fail("读取临时文件失败");
            break;
        }
    }
}

void SpoolBuffer::close()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    std::string().swap(memory_);
    size_ = 0;
}

}  // namespace pack_writer
