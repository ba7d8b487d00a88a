#include "out_file.h"

#include "base_kit/errors.h"
#include "base_kit/py_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace pack_format {

OutFile::OutFile(std::string path, int extra_flags, unsigned mode, const char* what)
    : path_(std::move(path)), what_(what)
{
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | extra_flags, mode_t(mode));
    if (fd_ < 0) {
        reason_ = std::strerror(errno);
        fail();
    }
}

OutFile::~OutFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void OutFile::fail() const
{
    throw base_kit::FileError(what_ + (" " + base_kit::shown_text(path_)) + ": " + reason_);
}

bool OutFile::try_write_at(std::uint64_t offset, const char* data, std::size_t n) noexcept
{
    if (fd_ < 0) {
        reason_ = std::strerror(EBADF);
        return false;
    }
    while (n > 0) {
        // One call writes at most about 2 GiB on Linux; smaller pieces keep the loop plain.
        ssize_t done = ::pwrite(fd_, data, std::min<std::size_t>(n, std::size_t(1) << 30), off_t(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            // A regular file never takes nothing without an error; name the full disk if it does.
            reason_ = std::strerror(done < 0 ? errno : ENOSPC);
            return false;
        }
        data += done;
        offset += std::uint64_t(done);
        n -= std::size_t(done);
    }
    end_ = std::max(end_, offset);
    return true;
}

bool OutFile::try_close() noexcept
{
    if (fd_ < 0)
        return true;
    int fd = fd_;
    fd_ = -1;
    // A file system that reports its write errors only at close (NFS) does it here.
    if (::close(fd) != 0 && errno != EINTR) {
        reason_ = std::strerror(errno);
        return false;
    }
    return true;
}

void OutFile::write(const char* data, std::size_t n)
{
    if (!try_write_at(end_, data, n))
        fail();
}

void OutFile::close()
{
    if (!try_close())
        fail();
}

void write_whole_file(const std::string& path, const std::string& bytes)
{
    OutFile file(path);
    file.write(bytes.data(), bytes.size());
    file.close();
}

}  // namespace pack_format
