#include "document_out.h"

#include "base_kit/errors.h"
#include "base_kit/py_text.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace pack_writer {

namespace {

constexpr std::size_t PIECE = 256 * 1024;

}  // namespace

DocumentOut::DocumentOut(const std::string& path) : file_(path)
{
    buffer_.reserve(PIECE * 2);
}

void DocumentOut::fail(const std::string& reason) const
{
    // As OutFile words its own failures.
    throw base_kit::FileError("无法写入文件 " + base_kit::shown_text(file_.path()) + ": " + reason);
}

void DocumentOut::flush()
{
    // At the document's end, which lies before the file's end after a part was taken back.
    if (!file_.try_write_at(written_, buffer_.data(), buffer_.size()))
        fail(file_.reason());
    written_ += buffer_.size();
    buffer_.clear();
}

void DocumentOut::flush_if_full()
{
    if (buffer_.size() >= PIECE)
        flush();
}

void DocumentOut::take_back(std::uint64_t mark)
{
    if (mark >= written_) {
        buffer_.resize(std::size_t(mark - written_));
    } else {
        buffer_.clear();
        written_ = mark;
    }
}

void DocumentOut::finish()
{
    flush();
    if (file_.size() > written_ && ::truncate(file_.path().c_str(), off_t(written_)) != 0)
        fail(std::strerror(errno));
    file_.close();
}

}  // namespace pack_writer
