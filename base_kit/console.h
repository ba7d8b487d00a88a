#pragma once
#include <functional>
#include <streambuf>
#include <string_view>
#include <string>

namespace base_kit {

// The process's one console sink. Writes one whole line and its line feed in
// a single call under the sink's lock: to the newest capture when one is
// installed (the capturing thread's own one first), else to std::cout, flushed.
void console_line(const std::string& line);

// One line too long to build whole: write hands its text to put piece by
// piece, each passed straight on, under the sink's lock until the line feed,
// so that no other line comes between. write must not print.
void console_line_pieces(const std::function<void(const std::function<void(std::string_view)>& put)>& write);

// While it lives, console lines go to target (each as "line\n", whole): lines
// printed on the thread that made it, and lines from threads that have no
// capture of their own while it is the newest. Installed and removed under
// the sink's lock; std::cout's buffer is never swapped.
// True while any capture is installed.
bool console_captured();

class ConsoleCapture {
public:
    explicit ConsoleCapture(std::streambuf& target);
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

private:
    std::streambuf& target_;
};

}  // namespace base_kit
