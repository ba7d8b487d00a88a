/*
 * Runs the proxy declared alongside: the constructor binds a listener on a free loopback port and
 * starts serve on a thread, which polls the listener and both ends of every link and copies bytes
 * across while silent_ is false. In the at-query modes, ClientStream parses what each client
 * sends, so that only the bytes before its first Query or Parse message pass before silent_, and
 * in dead_at_query also dead_, is set. go_dead only sets flags and waits for dead_applied_, so the
 * socket filters are attached on serve's thread alone. The destructor sets stop_ and joins; serve
 * then closes every descriptor.
 */
#include "silent_proxy.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace test_support {

namespace {

// Port 0 asks the kernel for any free port, which the constructor reads back with getsockname.
sockaddr_in loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

// Loops because send may take fewer bytes than offered; MSG_NOSIGNAL turns a write to a closed
// peer into a failed return instead of SIGPIPE.
bool send_all(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Every segment that reaches fd is dropped before TCP sees it: none is acknowledged.
void drop_everything(int fd)
{
    // The one instruction returns the constant 0, the number of bytes of the packet to keep.
    sock_filter drop{BPF_RET | BPF_K, 0, 0, 0};
    const sock_fprog program{1, &drop};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
        throw std::runtime_error("proxy cannot drop segments");
}

}  // namespace

// silent_ starts true only in Mode::silent; the at-query modes forward until the client's first
// statement.
SilentProxy::SilentProxy(int target_port, Mode mode)
    : target_port_(target_port), mode_(mode), silent_(mode == Mode::silent)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("proxy cannot listen");
    port_ = ntohs(addr.sin_port);
    // Started last, once every member that serve reads has its value.
    thread_ = std::thread([this] { serve(); });
}

SilentProxy::~SilentProxy()
{
    // serve rechecks stop_ after each poll, which waits at most 20 ms.
    stop_.store(true);
    thread_.join();
}

void SilentProxy::go_dead()
{
    silent_.store(true);
    dead_.store(true);
    // dead_applied_ is set by serve only after the listener and every client end carry the filter.
    while (!dead_applied_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Called with each chunk read from one client; header_ and skip_ carry over between calls, so a
// header split across reads is still put together.
std::size_t SilentProxy::ClientStream::first_query(const char* data, std::size_t size)
{
    const auto be32 = [](const char* p) {
        return std::size_t(static_cast<unsigned char>(p[0])) << 24 | std::size_t(static_cast<unsigned char>(p[1])) << 16 |
               std::size_t(static_cast<unsigned char>(p[2])) << 8 | std::size_t(static_cast<unsigned char>(p[3]));
    };
    for (std::size_t pos = 0; pos < size;) {
        if (skip_ > 0) {
            const std::size_t take = std::min(skip_, size - pos);
            pos += take;
            skip_ -= take;
            continue;
        }
        // Untyped: length and request code; typed: type byte and length.
        const std::size_t need = untyped_ ? 8 : 5;
        // 0 when part of the header came in an earlier chunk.
        const std::size_t start = header_.empty() ? pos : 0;
        const std::size_t take = std::min(need - header_.size(), size - pos);
        header_.append(data + pos, take);
        pos += take;
        if (header_.size() < need)
            break;
        if (!untyped_ && (header_[0] == 'Q' || header_[0] == 'P'))
            return start;
        if (untyped_) {
            const std::size_t code = be32(header_.data() + 4);
            // The untyped length counts its own 8 header bytes, the typed one its 4 length bytes
            // but not the type byte: a typed message of length 8 leaves 4 bytes to skip.
            skip_ = be32(header_.data()) - 8;
            // Any other request code ends the untyped phase, so typed messages follow.
            untyped_ = code == 80877103 || code == 80877104;  // SSL or GSS request: the start-up packet follows
        } else {
            skip_ = be32(header_.data() + 1) - 4;
        }
        header_.clear();
    }
    return std::string::npos;
}

void SilentProxy::serve()
{
    // Both ends of each connection; the server end is -1 for one accepted
    // while silent. An end that has been read to its close is polled no more.
    struct Link {
        int fd[2];
        bool open[2];
        ClientStream client;
    };
    std::vector<Link> links;
    while (!stop_.load()) {
        if (dead_.load() && !dead_applied_.load()) {
            // Nothing is read from a client any more either: a read would
            // open the receive window again and answer with an update.
            drop_everything(listener_);
            for (Link& link : links) {
                drop_everything(link.fd[0]);
                link.open[0] = false;
            }
            dead_applied_.store(true);
        }
        // Slot 0 is the listener, then link k's client end at 1+2k and server end at 2+2k; closed
        // ends stay as -1, which poll ignores, so the indices keep matching links.
        std::vector<pollfd> fds{{dead_.load() ? -1 : listener_, POLLIN, 0}};
        for (const Link& link : links)
            for (int side = 0; side < 2; ++side)
                fds.push_back({link.open[side] ? link.fd[side] : -1, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Link& link = links[(i - 1) / 2];
            const int side = int((i - 1) % 2);
            const int other = link.fd[1 - side];
            char buffer[16384];
            // Read even while silent, so what arrives is drained and then simply not forwarded.
            const ssize_t n = ::recv(link.fd[side], buffer, sizeof buffer, 0);
            const bool at_query = mode_ == Mode::silent_at_query || mode_ == Mode::dead_at_query;
            if (n > 0 && side == 0 && at_query && !silent_.load()) {
                const std::size_t query = link.client.first_query(buffer, std::size_t(n));
                if (query != std::string::npos) {
                    // Only the bytes before the statement pass; silent_ is set before the check
                    // below, so the rest of the chunk is dropped.
                    send_all(other, buffer, ssize_t(query));
                    silent_.store(true);
                    dead_.store(mode_ == Mode::dead_at_query);
                }
            }
            if (n > 0 && !silent_.load() && other >= 0)
                send_all(other, buffer, n);
            // 0 is an orderly close and less than 0 an error; either way the end is no longer
            // polled, and while forwarding the close is passed on as a half-close.
            if (n <= 0) {
                link.open[side] = false;
                if (!silent_.load() && other >= 0)
                    ::shutdown(other, SHUT_WR);
            }
        }
        // While silent no server connection is opened, so the client end stays open and everything
        // it sends is read and dropped.
        if (fds[0].revents & POLLIN) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client >= 0) {
                ++accepted_;
                int server = -1;
                if (!silent_.load()) {
                    server = ::socket(AF_INET, SOCK_STREAM, 0);
                    const sockaddr_in target = loopback(target_port_);
                    // A failed connect leaves a link with no server end, handled like one accepted
                    // while silent.
                    if (::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
                        ::close(server);
                        server = -1;
                    }
                }
                links.push_back({{client, server}, {true, server >= 0}, {}});
            }
        }
    }
    ::close(listener_);
    for (const Link& link : links)
        for (int fd : link.fd)
            if (fd >= 0)
                ::close(fd);
}

}  // namespace test_support
