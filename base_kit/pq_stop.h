#pragma once
// Lets one thread break off the database work of another: the owner connects
// with the stop (pq_util.h's connect) and runs its statements; request() from
// any thread ends a connection attempt at its next check (a tenth of a second)
// and shuts down the sockets of the owner's connections, so a statement waiting
// on the server, even on a network that went silent, fails at once with the
// client library's error. The owner still finishes its connections itself.
#include <libpq-fe.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace base_kit {

class PgStop {
public:
    PgStop() = default;
    ~PgStop();
    PgStop(const PgStop&) = delete;
    PgStop& operator=(const PgStop&) = delete;

    // Any thread; never waits for the network.
    void request() noexcept;
    bool requested() const noexcept { return requested_.load(); }

    // The owner, on a connected conn: from now on request() shuts its socket
    // down (at once when already requested).
    void watch(PGconn* conn);
    // The owner, once its watched connections are finished: lets their sockets go.
    void release() noexcept;

private:
    // Each socket as a descriptor of its own, so that a descriptor the client
    // library has closed and the system has reused is never shut down.
    std::vector<int> sockets_;
    std::mutex mutex_;
    std::atomic<bool> requested_{false};
};

}  // namespace base_kit
