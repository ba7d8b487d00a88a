#pragma once
// A TCP proxy on 127.0.0.1 in front of a PostgreSQL server port, on a thread
// of its own, for tests of a network that goes silent: once silent it forwards
// nothing more in either direction but closes no socket, and it accepts new
// connections (a cancel request among them) and never answers them. Whatever
// reaches it then is read and dropped. Everything closes when it goes.
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace test_support {

class SilentProxy {
public:
    enum class Mode {
        forward,          // until go_silent()
        silent,           // from the start: a server that accepts and reads but never answers
        silent_at_query,  // once a client has signed on and sends its first statement
    };
    explicit SilentProxy(int target_port, Mode mode = Mode::forward);
    ~SilentProxy();
    SilentProxy(const SilentProxy&) = delete;
    SilentProxy& operator=(const SilentProxy&) = delete;

    int port() const { return port_; }
    // Connections accepted so far.
    int accepted() const { return accepted_.load(); }
    void go_silent() { silent_.store(true); }
    bool silent() const { return silent_.load(); }

private:
    void serve();

    // Follows what a client sends: where its first statement starts.
    class ClientStream {
    public:
        // The offset in data at which the first statement message starts, or npos.
        std::size_t first_query(const char* data, std::size_t size);

    private:
        bool untyped_ = true;  // the start-up packet and the requests before it have no type byte
        std::size_t skip_ = 0;
        std::string header_;
    };

    const int target_port_;
    const Mode mode_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> silent_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace test_support
