#include "pq_util.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace base_kit {

namespace {

// libpq reads texts up to their first NUL byte, which would cut a value short
// without a word; PostgreSQL text cannot hold U+0000 anyway. The refusal is the
// server's own for such a byte.
void refuse_nul(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        throw PgServerError("invalid byte sequence for encoding \"UTF8\": 0x00", "22021");
}

void trim_end(std::string& s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
}

[[noreturn]] void throw_result_error(PGconn* conn, const PGresult* res)
{
    if (!res)
        throw DatabaseError(connection_error_text(conn));
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    std::string text = result_error_text(res);
    if (text.empty())
        text = connection_error_text(conn);
    throw PgServerError(text, state ? state : "");
}

// Reads results until libpq has none left, so the next statement can start.
void drain_results(PGconn* conn)
{
    while (PGresult* r = PQgetResult(conn)) {
        ExecStatusType st = PQresultStatus(r);
        PQclear(r);
        if (st == PGRES_COPY_IN)
            PQputCopyEnd(conn, "COPY abandoned");
        else if (st == PGRES_COPY_OUT) {
            char* buf = nullptr;
            while (PQgetCopyData(conn, &buf, 0) > 0)
                PQfreemem(buf);
        }
        if (PQstatus(conn) == CONNECTION_BAD)
            break;
    }
}

// Cancels a COPY TO STDOUT in flight and reads the rest of it, so the connection is idle again.
void abandon_copy_out(PGconn* conn)
{
    cancel(conn);
    char* buf = nullptr;
    int n;
    while ((n = PQgetCopyData(conn, &buf, 0)) > 0)
        PQfreemem(buf);
    drain_results(conn);
}

// The result that ends a COPY: its row count, or the server's error thrown.
std::int64_t copy_result(PGconn* conn)
{
    PgResult res(PQgetResult(conn));
    bool ok = res && PQresultStatus(res.get()) == PGRES_COMMAND_OK;
    std::int64_t rows = ok ? affected_rows(res.get()) : -1;
    std::string text, state;
    if (!ok && res) {
        text = result_error_text(res.get());
        const char* st = PQresultErrorField(res.get(), PG_DIAG_SQLSTATE);
        state = st ? st : "";
    }
    if (!ok && text.empty())
        text = connection_error_text(conn);
    res.reset();
    drain_results(conn);
    if (!ok)
        throw PgServerError(text, state);
    return rows;
}

// On Linux the user time-out also ends a connection whose peer keeps its
// receive window closed, which is what a live server does while a statement
// it is reading waits on a lock (COPY rows, or a large parameter whose table
// another session holds): the statement would be cut as if the network had
// died. So it is off while such a statement goes out, and comes back for
// what follows. Returns the socket's time-out that was lifted, 0 for none.
int lift_user_timeout(PGconn* conn) noexcept
{
    const int socket = PQsocket(conn);
    int timeout = 0;
    socklen_t size = sizeof timeout;
    if (socket < 0 || ::getsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, &size) != 0 || timeout <= 0)
        return 0;
    const int off = 0;
    return ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &off, sizeof off) == 0 ? timeout : 0;
}

// Puts back what lift_user_timeout took, once; a connection that failed has let its socket go.
void restore_user_timeout(PGconn* conn, int& timeout) noexcept
{
    const int socket = PQsocket(conn);
    if (timeout > 0 && socket >= 0 && PQstatus(conn) == CONNECTION_OK)
        ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
    timeout = 0;
}

// Whether a statement of this many bytes may not fit in the buffers between
// client and server (the socket's send buffer, or 64 KiB, about the least
// receive window a peer offers): its last bytes could then wait
// unacknowledged for as long as the server stops reading.
bool may_outgrow_buffers(PGconn* conn, std::size_t bytes)
{
    constexpr std::size_t kWindow = std::size_t{64} << 10;
    if (bytes > kWindow)
        return true;
    int buffer = 0;
    socklen_t size = sizeof buffer;
    const int socket = PQsocket(conn);
    return socket >= 0 && ::getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &buffer, &size) == 0 &&
           bytes > std::size_t(std::max(buffer, 0));
}

// Waits until the server has taken every byte of what was sent (its kernel
// acknowledged them), has begun to answer, or the connection failed.
void wait_until_taken(PGconn* conn)
{
    const int socket = PQsocket(conn);
    for (int pause_ms = 1;; pause_ms = std::min(pause_ms * 2, 100)) {
        int unacknowledged = 0;
        if (socket < 0 || ::ioctl(socket, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0)
            return;
        pollfd wait{socket, POLLIN, 0};
        const int ready = ::poll(&wait, 1, pause_ms);
        if (ready > 0 && (PQconsumeInput(conn) == 0 || !PQisBusy(conn)))
            return;
        if (ready < 0 && errno != EINTR)
            return;
    }
}

PgResult start(PGconn* conn, const std::string& sql, ExecStatusType expected)
{
    refuse_nul(sql);
    PgResult res(PQexecParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    ExecStatusType st = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    if (st == expected)
        return res;
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR)
        throw_result_error(conn, res.get());
    res.reset();
    drain_results(conn);
    throw DatabaseError(std::string("statement is not a ") +
                        (expected == PGRES_COPY_OUT ? "COPY ... TO STDOUT" : "COPY ... FROM STDIN"));
}

// PQexecParams, but a statement of `bytes` that may outgrow the buffers
// between client and server goes out without the user time-out, which is back
// once the server has taken it whole: the wait for its result keeps it.
PgResult send_and_wait(PGconn* conn, const std::string& sql, const std::vector<const char*>& values,
                       const std::vector<Oid>& types, std::size_t bytes)
{
    int lifted = may_outgrow_buffers(conn, bytes) ? lift_user_timeout(conn) : 0;
    if (lifted == 0)
        return PgResult(PQexecParams(conn, sql.c_str(), int(values.size()), types.empty() ? nullptr : types.data(),
                                     values.data(), nullptr, nullptr, 0));
    struct Restore {
        PGconn* conn;
        int& timeout;
        ~Restore() { restore_user_timeout(conn, timeout); }
    } restore{conn, lifted};
    if (!PQsendQueryParams(conn, sql.c_str(), int(values.size()), types.empty() ? nullptr : types.data(),
                           values.data(), nullptr, nullptr, 0))
        return nullptr;
    wait_until_taken(conn);
    restore_user_timeout(conn, lifted);
    // As PQexecParams: the last result, or the first that leaves the connection busy.
    PgResult last;
    while (PGresult* next = PQgetResult(conn)) {
        last.reset(next);
        const ExecStatusType st = PQresultStatus(next);
        if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH || PQstatus(conn) == CONNECTION_BAD)
            break;
    }
    return last;
}

}  // namespace

std::string result_error_text(const PGresult* res)
{
    std::string text = res ? PQresultErrorMessage(res) : "";
    const char* severity = res ? PQresultErrorField(res, PG_DIAG_SEVERITY) : nullptr;
    if (severity) {
        std::string prefix = std::string(severity) + ":  ";
        if (text.compare(0, prefix.size(), prefix) == 0)
            text.erase(0, prefix.size());
    }
    trim_end(text);
    return text;
}

std::string connection_error_text(const PGconn* conn)
{
    std::string text = conn ? PQerrorMessage(conn) : "out of memory";
    trim_end(text);
    return text;
}

PgResult exec(PGconn* conn, const std::string& sql, const std::vector<PgParam>& params)
{
    return exec(conn, sql, params, {});
}

PgResult exec(PGconn* conn, const std::string& sql, const std::vector<PgParam>& params,
              const std::vector<Oid>& types)
{
    if (!types.empty() && types.size() != params.size())
        throw DatabaseError("parameter types do not match the parameters");
    refuse_nul(sql);
    std::vector<const char*> values;
    values.reserve(params.size());
    std::size_t bytes = sql.size();
    for (const auto& p : params) {
        if (p)
            refuse_nul(*p);
        values.push_back(p ? p->c_str() : nullptr);
        bytes += p ? p->size() : 0;
    }
    PgResult res = send_and_wait(conn, sql, values, types, bytes);
    ExecStatusType st = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    switch (st) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
        return res;
    case PGRES_COPY_IN:
    case PGRES_COPY_OUT:
    case PGRES_COPY_BOTH:
        res.reset();
        if (st == PGRES_COPY_OUT)
            abandon_copy_out(conn);
        else
            drain_results(conn);
        throw DatabaseError("COPY needs copy_out or CopyIn");
    default:
        throw_result_error(conn, res.get());
    }
}

std::optional<std::string_view> cell(const PGresult* res, int row, int column)
{
    if (PQgetisnull(res, row, column))
        return std::nullopt;
    return std::string_view(PQgetvalue(res, row, column), std::size_t(PQgetlength(res, row, column)));
}

std::int64_t affected_rows(const PGresult* res)
{
    const char* t = PQcmdTuples(const_cast<PGresult*>(res));
    std::int64_t n = -1;
    if (t && *t)
        std::from_chars(t, t + std::strlen(t), n);
    return n;
}

std::string quote_ident(PGconn* conn, std::string_view name)
{
    refuse_nul(name);
    char* q = PQescapeIdentifier(conn, name.data(), name.size());
    if (!q)
        throw DatabaseError(connection_error_text(conn));
    std::string out(q);
    PQfreemem(q);
    return out;
}

void retry_while_template_in_use(const std::function<void()>& create)
{
    // The server itself waits up to 5 s for other sessions before each refusal.
    for (const int pause_ms : {1000, 2000}) {
        try {
            create();
            return;
        } catch (const PgServerError& e) {
            if (e.sqlstate() != "55006")
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    create();
}

void cancel(PGconn* conn)
{
    PGcancel* c = PQgetCancel(conn);
    if (!c)
        return;
    char err[256];
    PQcancel(c, err, sizeof err);
    PQfreeCancel(c);
}

std::int64_t copy_out(PGconn* conn, const std::string& sql, const CopySink& sink)
{
    start(conn, sql, PGRES_COPY_OUT);
    for (;;) {
        char* buf = nullptr;
        int n = PQgetCopyData(conn, &buf, 0);
        if (n > 0) {
            try {
                sink(buf, std::size_t(n));
            } catch (...) {
                PQfreemem(buf);
                abandon_copy_out(conn);
                throw;
            }
            PQfreemem(buf);
            continue;
        }
        break;  // -1: done, the result follows; -2: failed, the result or connection tells why
    }
    return copy_result(conn);
}

// The stop still ends the stream while the time-out is off.
CopyIn::CopyIn(PGconn* conn, const std::string& sql) : conn_(conn), user_timeout_(lift_user_timeout(conn))
{
    try {
        start(conn, sql, PGRES_COPY_IN);
    } catch (...) {
        restore_user_timeout(conn_, user_timeout_);
        throw;
    }
}

CopyIn::~CopyIn()
{
    if (open_)
        abort("COPY abandoned");
}

void CopyIn::put(std::string_view data)
{
    if (!open_)
        throw DatabaseError("COPY is not in progress");
    if (!data.empty() && PQputCopyData(conn_, data.data(), int(data.size())) != 1)
        throw DatabaseError(connection_error_text(conn_));
}

std::int64_t CopyIn::finish()
{
    if (!open_)
        throw DatabaseError("COPY is not in progress");
    open_ = false;
    struct Restore {
        CopyIn& copy;
        ~Restore() { restore_user_timeout(copy.conn_, copy.user_timeout_); }
    } restore{*this};
    if (PQputCopyEnd(conn_, nullptr) != 1)
        throw DatabaseError(connection_error_text(conn_));
    return copy_result(conn_);
}

std::string CopyIn::abort(const std::string& message)
{
    if (!open_)
        return "";
    open_ = false;
    if (PQputCopyEnd(conn_, message.c_str()) != 1) {
        restore_user_timeout(conn_, user_timeout_);
        return connection_error_text(conn_);
    }
    PgResult res(PQgetResult(conn_));
    std::string text = res ? result_error_text(res.get()) : connection_error_text(conn_);
    res.reset();
    drain_results(conn_);
    restore_user_timeout(conn_, user_timeout_);
    return text;
}

namespace {

// Settles the session as every connection of the system needs it.
void prepare_session(PGconn* conn)
{
    if (PQsetClientEncoding(conn, "UTF8") != 0)
        throw DatabaseError(connection_error_text(conn));
    exec(conn, "SET DateStyle TO ISO");
    // Float texts are carried into files and back into databases: they must read
    // back as the stored value whatever the database or role sets (3 gives the
    // shortest exact text from PostgreSQL 12 on).
    exec(conn, "SET extra_float_digits TO 3");
}

// libpq's own connect loop, with a look at the stop between waits of at most
// a tenth of a second. The time-out counts from each address tried, as libpq's
// does (never under 2 seconds); libpq has already written which server failed.
PgConn connect_stoppable(const char* const* keys, const char* const* values,
                         std::optional<int> timeout_seconds, PgStop& stop)
{
    using clock = std::chrono::steady_clock;
    PgConn conn(PQconnectStartParams(keys, values, 0));
    if (!conn || PQstatus(conn.get()) == CONNECTION_BAD)
        throw DatabaseError(connection_error_text(conn.get()));
    const auto limit = std::chrono::seconds(timeout_seconds && *timeout_seconds > 0 ? std::max(*timeout_seconds, 2) : 0);
    std::string attempt;
    clock::time_point deadline;
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED)
            throw DatabaseError(connection_error_text(conn.get()));
        const std::string now_trying = std::string(PQhost(conn.get())) + '\n' + PQhostaddr(conn.get());
        if (now_trying != attempt) {
            attempt = now_trying;
            deadline = clock::now() + limit;
        }
        pollfd wait{PQsocket(conn.get()), short(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        int ready = 0;
        while (ready == 0) {
            if (stop.requested())
                throw DatabaseError("连接已中止");
            if (limit.count() && clock::now() >= deadline)
                throw DatabaseError(connection_error_text(conn.get()) + " timeout expired");
            ready = ::poll(&wait, 1, 100);
            if (ready < 0 && errno != EINTR)
                throw DatabaseError(connection_error_text(conn.get()) + " " + std::strerror(errno));
            if (ready < 0)
                ready = 0;
        }
        state = PQconnectPoll(conn.get());
    }
    stop.watch(conn.get());
    return conn;
}

// A network gone silent fails the running statement after about this long,
// with libpq's own message, instead of leaving it waiting for as long as the
// kernel keeps the connection: data the peer never acknowledges and keepalive
// probes it never answers both count. A slow server that is alive answers the
// probes and is never cut.
constexpr int dead_peer_default_ms = 30000;

int dead_peer_timeout_ms()
{
    // Tests cannot wait half a minute for each dead network.
    const char* text = std::getenv("VELK_DEAD_PEER_TIMEOUT_MS");
    if (!text)
        return dead_peer_default_ms;
    int value = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    return error == std::errc() && stop == end && value >= 1000 ? value : dead_peer_default_ms;
}

// libpq's keepalive and user time-out options that params does not set itself;
// libpq ignores them for a Unix-domain socket.
std::vector<std::pair<std::string, std::string>> dead_peer_options(
    const std::vector<std::pair<std::string, std::string>>& params)
{
    const int timeout_ms = dead_peer_timeout_ms();
    const int idle = std::max(1, timeout_ms / 3000);
    const int interval = std::max(1, timeout_ms / 6000);
    const std::pair<std::string, std::string> defaults[] = {
        {"keepalives", "1"},
        {"keepalives_idle", std::to_string(idle)},
        {"keepalives_interval", std::to_string(interval)},
        {"keepalives_count", std::to_string(std::max(1, (timeout_ms / 1000 - idle) / interval))},
        {"tcp_user_timeout", std::to_string(timeout_ms)},
    };
    std::vector<std::pair<std::string, std::string>> options;
    for (const auto& option : defaults)
        if (std::none_of(params.begin(), params.end(), [&](const auto& p) { return p.first == option.first; }))
            options.push_back(option);
    return options;
}

}  // namespace

PgConn connect(const std::vector<std::pair<std::string, std::string>>& params, std::optional<int> connect_timeout_seconds,
               PgStop* stop)
{
    const std::vector<std::pair<std::string, std::string>> network = dead_peer_options(params);
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : network) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    std::string timeout = connect_timeout_seconds ? std::to_string(*connect_timeout_seconds) : "";
    for (const auto& [k, v] : params) {
        if (connect_timeout_seconds && k == "connect_timeout")
            continue;
        // Only the option's name: the value may be a password.
        if (k.find('\0') != std::string::npos || v.find('\0') != std::string::npos)
            throw DatabaseError("connection option \"" + std::string(k.c_str()) + "\" holds a NUL character");
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    if (connect_timeout_seconds) {
        keys.push_back("connect_timeout");
        values.push_back(timeout.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PgConn conn;
    if (stop) {
        conn = connect_stoppable(keys.data(), values.data(), connect_timeout_seconds, *stop);
    } else {
        conn.reset(PQconnectdbParams(keys.data(), values.data(), 0));
        if (!conn || PQstatus(conn.get()) != CONNECTION_OK)
            throw DatabaseError(connection_error_text(conn.get()));
    }
    prepare_session(conn.get());
    return conn;
}

}  // namespace base_kit
