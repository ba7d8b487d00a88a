/*
 * Keeps, under one mutex, a duplicate descriptor for each watched connection's socket, so
 * request() from any thread can shut them all down. watch() adds one; release(), also run by the
 * destructor, closes them all.
 */
#include "pq_stop.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace base_kit {

PgStop::~PgStop()
{
    release();
}

void PgStop::request() noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    requested_.store(true);
    for (int socket : sockets_)
        ::shutdown(socket, SHUT_RDWR);
}

void PgStop::watch(PGconn* conn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Shutting down the duplicate ends the shared connection, while closing it leaves libpq's own
    // descriptor open.
    const int own = ::fcntl(PQsocket(conn), F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return;
    sockets_.push_back(own);
    // Read under the lock that request() also holds, so a request made while watch() runs still
    // shuts this socket down.
    if (requested_.load())
        ::shutdown(own, SHUT_RDWR);
}

void PgStop::release() noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (int socket : sockets_)
        ::close(socket);
    sockets_.clear();
}

}  // namespace base_kit
