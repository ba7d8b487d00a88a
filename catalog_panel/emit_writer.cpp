/*
 * Turns text written in any pieces into whole lines for a callback. write, the two streambuf
 * overrides and flush each take the one mutex before touching the shared buffer, so append_locked
 * always runs under it. Blank lines, judged by Unicode white space, are dropped.
 */
#include "emit_writer.h"

#include "base_kit/py_text.h"

namespace catalog_panel {

namespace {

bool is_space(char32_t c)
{
    // The zero-width space 0x200B lies outside 0x2000–0x200A, so a line made only of it is not
    // blank.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

}  // namespace

bool is_blank(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        // The loop depends on next_code_point moving i past each code point it reads.
        if (!is_space(base_kit::next_code_point(text, i)))
            return false;
    }
    return true;
}

}  // namespace catalog_panel

EmitWriter::EmitWriter(std::function<void(const std::string&)> emit_func) : emit_(std::move(emit_func)) {}

EmitWriter::~EmitWriter()
{
    // A throwing callback is silenced here so that no exception leaves the destructor.
    try {
        flush();
    } catch (...) {
    }
}

void EmitWriter::append_locked(const char* s, std::size_t n)
{
    // Only what is new is searched: a long line comes in many pieces.
    std::size_t from = buf_.size();
    buf_.append(s, n);
    std::size_t newline;
    // Example: the buffer holds "ab" and "c\nd\n" arrives; the search from 2 finds "\n" at 3 and
    // emits "abc", then restarts at 0 on "d\n" and emits "d".
    while ((newline = buf_.find('\n', from)) != std::string::npos) {
        std::string line = buf_.substr(0, newline);
        buf_.erase(0, newline + 1);
        from = 0;
        if (!catalog_panel::is_blank(line))
            emit_(line);
    }
}

std::size_t EmitWriter::write(const std::string& s)
{
    std::lock_guard<std::mutex> lock(mutex_);
    append_locked(s.data(), s.size());
    // Code points, not bytes: "é\n" is 3 bytes but counts 2.
    return base_kit::code_point_count(s);
}

void EmitWriter::flush()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string rest;
    rest.swap(buf_);
    if (!catalog_panel::is_blank(rest))
        emit_(rest);
}

EmitWriter::int_type EmitWriter::overflow(int_type c)
{
    // An eof argument is not a character; not_eof turns it into a value that reports success.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    std::lock_guard<std::mutex> lock(mutex_);
    append_locked(&ch, 1);
    return c;
}

std::streamsize EmitWriter::xsputn(const char* s, std::streamsize n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    append_locked(s, static_cast<std::size_t>(n));
    return n;
}
