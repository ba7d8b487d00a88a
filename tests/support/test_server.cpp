/*
 * Gives tests access to the fixture's server: its address, user and password file come from
 * environment variables, read afresh on every connection. Single statements run through libpq, and
 * take_rows turns each result into rows of text or a thrown error, clearing the result either way.
 * Scratch databases and roles get names unique to the process and to a counter, are made over an
 * admin connection to the postgres database, and are dropped in destructors that warn instead of
 * throwing. SessionHolder keeps a connection open until its own thread closes it.
 */
#include "test_server.h"

#include <QtGlobal>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace test_support {

namespace {

// An unset and an empty variable both fail, naming the variable.
std::string env(const char* name)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        throw std::runtime_error(std::string("test environment lacks ") + name);
    return v;
}

// PQescapeIdentifier returns the name in double quotes, so capitals in a label survive.
std::string quote_ident(PGconn* conn, const std::string& name)
{
    char* q = PQescapeIdentifier(conn, name.c_str(), name.size());
    std::string out(q);
    PQfreemem(q);
    return out;
}

}  // namespace

ServerParams server()
{
    ServerParams p;
    p.host = env("VELK_TEST_PGHOST");
    p.port = std::stoi(env("VELK_TEST_PGPORT"));
    p.user = env("VELK_TEST_PGUSER");
    // Only the first line is the password; a missing or unreadable file leaves it empty and fails
    // below.
    std::ifstream in(env("VELK_TEST_PASSWORD_FILE"));
    std::getline(in, p.password);
    if (p.password.empty())
        throw std::runtime_error("test server password file is empty");
    return p;
}

PgConnPtr open_connection(const std::string& database)
{
    ServerParams p = server();
    std::string port = std::to_string(p.port);
    // Both arrays end in nullptr as PQconnectdbParams requires; connect_timeout is in seconds.
    const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
    const char* values[] = {p.host.c_str(), port.c_str(), p.user.c_str(), p.password.c_str(),
                            database.c_str(), "10", nullptr};
    // The owning pointer finishes the connection even when the throw below is taken.
    PgConnPtr conn(PQconnectdbParams(keys, values, 0));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("test connection failed: ") + PQerrorMessage(conn.get()));
    return conn;
}

namespace {

// Owns res and clears it on every path; a command without rows yields an empty vector.
std::vector<std::vector<std::string>> take_rows(PGresult* res)
{
    ExecStatusType st = PQresultStatus(res);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
        std::string msg = PQresultErrorMessage(res);
        PQclear(res);
        throw std::runtime_error(msg);
    }
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < PQntuples(res); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < PQnfields(res); ++c)
            row.emplace_back(PQgetisnull(res, r, c) ? "" : PQgetvalue(res, r, c));
        rows.push_back(std::move(row));
    }
    PQclear(res);
    return rows;
}

}  // namespace

std::vector<std::vector<std::string>> query(PGconn* conn, const std::string& sql)
{
    // PQexec runs a string of several statements separated by semicolons, returning the last one's
    // result.
    return take_rows(PQexec(conn, sql.c_str()));
}

std::string query_value(PGconn* conn, const std::string& sql)
{
    // at throws std::out_of_range when there is no row or no column.
    return query(conn, sql).at(0).at(0);
}

std::vector<std::vector<std::string>> query(PGconn* conn, const std::string& sql,
                                            const std::vector<std::string>& params)
{
    std::vector<const char*> values;
    for (const std::string& p : params)
        values.push_back(p.c_str());
    // Null types let the server infer each type; null lengths and formats send every value as
    // text.
    return take_rows(PQexecParams(conn, sql.c_str(), int(values.size()), nullptr, values.data(),
                                  nullptr, nullptr, 0));
}

std::string error_of(PGconn* conn, const std::string& sql)
{
    try {
        query(conn, sql);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

std::string sqlstate_of(PGconn* conn, const std::string& sql)
{
    PGresult* res = PQexec(conn, sql.c_str());
    const ExecStatusType st = PQresultStatus(res);
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    // "?" stands for a failure that carries no SQLSTATE field.
    std::string out = (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) ? "" : state ? state : "?";
    PQclear(res);
    return out;
}

void copy_in(PGconn* conn, const std::string& copy_sql, const std::string& data)
{
    PGresult* res = PQexec(conn, copy_sql.c_str());
    if (PQresultStatus(res) != PGRES_COPY_IN) {
        // take_rows throws the server's text for a failed statement; only a statement that
        // succeeded without starting COPY reaches the throw below.
        take_rows(res);
        throw std::runtime_error("not a COPY FROM STDIN statement: " + copy_sql);
    }
    PQclear(res);
    if (PQputCopyData(conn, data.data(), int(data.size())) != 1 || PQputCopyEnd(conn, nullptr) != 1)
        throw std::runtime_error(PQerrorMessage(conn));
    std::string failure;
    // Results are read until null, as libpq requires before the next command; only the first
    // failure's text is kept.
    while (PGresult* r = PQgetResult(conn)) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK && failure.empty())
            failure = PQresultErrorMessage(r);
        PQclear(r);
    }
    if (!failure.empty())
        throw std::runtime_error(failure);
}

LeftoverDatabase::LeftoverDatabase(const std::string& label)
{
    static std::atomic<int> counter{0};
    // The process id and counter keep names apart across parallel tests: label "a" in process 1234
    // first gives velk_t_a_1234_1.
    name_ = "velk_t_" + label + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

LeftoverDatabase::~LeftoverDatabase()
{
    try {
        PgConnPtr admin = open_connection("postgres");
        // IF EXISTS because the code under test may never have made it; FORCE ends sessions still
        // connected, which would otherwise block the drop.
        query(admin.get(), "DROP DATABASE IF EXISTS " + quote_ident(admin.get(), name_) + " WITH (FORCE)");
    } catch (const std::exception& e) {
        qWarning("could not drop %s: %s", name_.c_str(), e.what());
    }
}

bool LeftoverDatabase::exists() const
{
    PgConnPtr admin = open_connection("postgres");
    return !query(admin.get(), "SELECT 1 FROM pg_database WHERE datname = $1", {name_}).empty();
}

ScratchDatabase::ScratchDatabase(const std::string& label) : LeftoverDatabase(label)
{
    PgConnPtr admin = open_connection("postgres");
    // The server must already hold velk_template.
    query(admin.get(), "CREATE DATABASE " + quote_ident(admin.get(), name()) + " TEMPLATE velk_template");
}

ScratchRole::ScratchRole(const std::string& label)
{
    static std::atomic<int> counter{0};
    name_ = "velk_r_" + label + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    PgConnPtr admin = open_connection("postgres");
    query(admin.get(), "CREATE ROLE " + quote_ident(admin.get(), name_));
}

ScratchRole::~ScratchRole()
{
    try {
        PgConnPtr admin = open_connection("postgres");
        query(admin.get(), "DROP ROLE IF EXISTS " + quote_ident(admin.get(), name_));
    } catch (const std::exception& e) {
        qWarning("could not drop role %s: %s", name_.c_str(), e.what());
    }
}

SessionHolder::SessionHolder(const std::string& database, std::chrono::milliseconds hold_for)
{
    auto session = std::make_shared<PgConnPtr>(open_connection(database));
    // The thread holds its own reference to the connection; waiting with the predicate returns
    // early once release has set released_.
    closer_ = std::thread([this, session, hold_for] {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, hold_for, [this] { return released_; });
        session->reset();
    });
}

SessionHolder::~SessionHolder()
{
    release();
    // Releasing first wakes the thread, so the join does not wait out hold_for.
    closer_.join();
}

void SessionHolder::release()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
    }
    wake_.notify_all();
}

std::string source_path(const std::string& relative)
{
    return env("VELK_SOURCE_DIR") + "/" + relative;
}

}  // namespace test_support
