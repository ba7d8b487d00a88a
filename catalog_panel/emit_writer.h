#pragma once
#include <functional>
#include <mutex>
#include <streambuf>
#include <string>

// A stream buffer that cuts what is written into lines ("\n" ends one) and
// hands every line that is not blank, without its "\n", to a callback.
// Writing and flushing are serialised, so lines from several threads are not torn.
class EmitWriter : public std::streambuf {
public:
    explicit EmitWriter(std::function<void(const std::string&)> emit_func);
    // Hands on a non-blank unterminated rest, once.
    ~EmitWriter() override;

    // Appends s (UTF-8) and emits the completed lines; returns the code points of s.
    std::size_t write(const std::string& s);
    // Emits the unterminated rest unless it is blank, then empties it.
    void flush();

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    // A stream's flush reaches here; lines stay whole until their "\n" arrives.
    int sync() override { return 0; }

private:
    void append_locked(const char* s, std::size_t n);

    std::function<void(const std::string&)> emit_;
    std::string buf_;
    std::mutex mutex_;
};

namespace catalog_panel {

// True when the UTF-8 text holds nothing but Unicode white space.
bool is_blank(const std::string& text);

}  // namespace catalog_panel
