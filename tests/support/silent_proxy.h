#pragma once
// A TCP proxy on 127.0.0.1 in front of a PostgreSQL server port, on a thread
// of its own, for tests of a network that goes silent: once silent it forwards
// nothing more in either direction but closes no socket, and it accepts new
// connections (a cancel request among them) and never answers them. Whatever
// reaches it then is read and dropped. Everything closes when it goes.
// Dead is more than silent: the proxy's kernel no longer acknowledges what the
// client sends (a socket filter drops every segment before TCP sees it), as
// when the network between client and server is gone; a silent proxy's kernel
// still acknowledges data and keepalive probes, as a live but stuck server's does.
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
        dead_at_query,    // the same, and dead from then on (go_dead)
    };
    explicit SilentProxy(int target_port, Mode mode = Mode::forward);
    ~SilentProxy();
    SilentProxy(const SilentProxy&) = delete;
    SilentProxy& operator=(const SilentProxy&) = delete;

    int port() const { return port_; }
    // Connections accepted so far.
    int accepted() const { return accepted_.load(); }
    void go_silent() { silent_.store(true); }
    // Silent, and from now on nothing from a client is acknowledged, nor is a
    // new connection accepted. Returns once it holds for every connection.
    void go_dead();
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
    std::atomic<bool> dead_{false};
    std::atomic<bool> dead_applied_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace test_support
