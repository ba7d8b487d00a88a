/*
 * Sends every console line through one process-wide sink whose mutex serializes both printing and
 * the list of installed captures. console_line and console_line_pieces hold the lock while
 * target_of_this_thread picks the destination and the whole line with its line feed is written, so
 * lines from different threads never interleave. ConsoleCapture adds its buffer to the list when
 * constructed and removes it when destroyed.
 */
#include "console.h"

#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace base_kit {

namespace {

struct Capture {
    std::streambuf* target;
    std::thread::id thread;
};

struct Sink {
    std::mutex mutex;
    std::vector<Capture> captures;
};

Sink& sink()
{
    // Never destroyed: threads may still print while the process ends.
    static Sink* s = new Sink;
    return *s;
}

// The target of lines printed on this thread; the sink's lock is held.
std::streambuf* target_of_this_thread(Sink& s)
{
    if (s.captures.empty())
        return nullptr;
    // Starts from the newest capture of any thread; each later match overwrites an earlier one, so
    // this thread's latest capture wins.
    std::streambuf* target = s.captures.back().target;
    const std::thread::id me = std::this_thread::get_id();
    for (const Capture& c : s.captures)
        if (c.thread == me)
            target = c.target;
    return target;
}

}  // namespace

void console_line(const std::string& line)
{
    // Line and line feed are joined before the lock is taken, so one sputn or write carries both.
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    const auto size = static_cast<std::streamsize>(text.size());

    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (std::streambuf* target = target_of_this_thread(s)) {
        target->sputn(text.data(), size);
        return;
    }
    std::cout.write(text.data(), size);
    std::cout.flush();
}

// write runs while the sink's std::mutex is held, so a nested console call on this thread would
// try to lock it a second time.
void console_line_pieces(const std::function<void(const std::function<void(std::string_view)>& put)>& write)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::streambuf* target = target_of_this_thread(s);
    const auto put = [target](std::string_view piece) {
        if (target)
            target->sputn(piece.data(), static_cast<std::streamsize>(piece.size()));
        else
            std::cout.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    };
    write(put);
    put("\n");
    if (!target)
        std::cout.flush();
}

bool console_captured()
{
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    return !s.captures.empty();
}

ConsoleCapture::ConsoleCapture(std::streambuf& target) : target_(target)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.captures.push_back({&target_, std::this_thread::get_id()});
}

ConsoleCapture::~ConsoleCapture()
{
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Matched by buffer address, not by thread, so a capture destroyed on another thread is still
    // removed; only the first matching entry goes.
    for (auto it = s.captures.begin(); it != s.captures.end(); ++it) {
        if (it->target == &target_) {
            s.captures.erase(it);
            break;
        }
    }
}

}  // namespace base_kit
