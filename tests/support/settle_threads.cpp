// Linked into every test of the sanitizer build. Qt's threads are detached:
// one that has been waited for, QtTest's watchdog among them, may still be
// running its key destructors, which drop the last reference to its thread
// data, when main returns, and the leak check at exit would report that data.
// So before the check the program waits, briefly, to be down to one thread.
#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

int thread_count() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

void settle_threads() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (thread_count() > 1 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Registered after the sanitizer's own check at exit, so it runs before it.
[[maybe_unused]] const int registered = std::atexit(settle_threads);

}  // namespace
