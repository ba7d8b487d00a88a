#pragma once
// Access to the throwaway test server that the CTest fixture starts.
#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

struct ServerParams {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
};

// The fixture's server; fails the calling test if the environment lacks it.
ServerParams server();

// Keywords and values for PQconnectdbParams (expand_dbname 0).
struct PgConnDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using PgConnPtr = std::unique_ptr<PGconn, PgConnDeleter>;

// Opens a connection to the given database; throws std::runtime_error on failure.
PgConnPtr open_connection(const std::string& database);

// Runs one statement, throws std::runtime_error with the server's text on failure,
// returns the rows as texts ("" for null).
std::vector<std::vector<std::string>> query(PGconn* conn, const std::string& sql);

// The first field of the first row; throws std::out_of_range when there is none.
std::string query_value(PGconn* conn, const std::string& sql);

// The same with $1, $2 ... bound to texts whose types the server infers.
std::vector<std::vector<std::string>> query(PGconn* conn, const std::string& sql,
                                            const std::vector<std::string>& params);

// The error text of a statement that is meant to fail; "" when it succeeded.
std::string error_of(PGconn* conn, const std::string& sql);

// The SQLSTATE of a statement that is meant to fail; "" when it succeeded.
std::string sqlstate_of(PGconn* conn, const std::string& sql);

// Runs "COPY ... FROM STDIN" with the given data; throws std::runtime_error
// with the server's text on failure.
void copy_in(PGconn* conn, const std::string& copy_sql, const std::string& data);

// A fresh database name for one test; the database, if the code under test
// made one under it, is dropped when this goes.
class LeftoverDatabase {
public:
    // label: ASCII letters, digits and underscores; may hold capitals.
    explicit LeftoverDatabase(const std::string& label);
    ~LeftoverDatabase();
    LeftoverDatabase(const LeftoverDatabase&) = delete;
    LeftoverDatabase& operator=(const LeftoverDatabase&) = delete;
    const std::string& name() const { return name_; }
    bool exists() const;

private:
    std::string name_;
};

// A database made from velk_template for one test, dropped when it goes.
class ScratchDatabase : public LeftoverDatabase {
public:
    explicit ScratchDatabase(const std::string& label);
};

// A role without login or privileges for one test, dropped when it goes.
// Declare it before the databases in which it owns objects, so that they go first.
class ScratchRole {
public:
    // label: ASCII letters, digits and underscores.
    explicit ScratchRole(const std::string& label);
    ~ScratchRole();
    ScratchRole(const ScratchRole&) = delete;
    ScratchRole& operator=(const ScratchRole&) = delete;
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// A session connected to a database, as TimescaleDB's scheduler keeps one now
// and then: connected when this is made, closed by another thread after
// hold_for or at release(), whichever comes first.
class SessionHolder {
public:
    SessionHolder(const std::string& database, std::chrono::milliseconds hold_for);
    ~SessionHolder();
    SessionHolder(const SessionHolder&) = delete;
    SessionHolder& operator=(const SessionHolder&) = delete;
    void release();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
    std::thread closer_;
};

// Path of a file in the source tree.
std::string source_path(const std::string& relative);

}  // namespace test_support
