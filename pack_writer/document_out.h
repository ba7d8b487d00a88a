#pragma once
// A document file written through a buffer of bounded size. What was written
// since a mark can be taken back, even once it is on disk, so that a part
// that fails half-way leaves the file as if it had never been begun.
#include "pack_format/out_file.h"

#include <cstdint>
#include <string>

namespace pack_writer {

class DocumentOut {
public:
    // Creates or replaces the file; throws base_kit::FileError here and below,
    // naming the file and the system's reason.
    explicit DocumentOut(const std::string& path);

    // Where the text goes; emptied by flush_if_full.
    std::string& buffer() { return buffer_; }
    // Writes the buffer out once it holds a piece worth a system call.
    void flush_if_full();
    // The document's length so far.
    std::uint64_t mark() const { return written_ + buffer_.size(); }
    // Forgets everything written after mark.
    void take_back(std::uint64_t mark);
    // Writes the rest, cuts off what a part taken back left beyond the end, closes.
    void finish();

private:
    void flush();
    [[noreturn]] void fail(const std::string& reason) const;

    pack_format::OutFile file_;
    std::string buffer_;
    std::uint64_t written_ = 0;
};

}  // namespace pack_writer
