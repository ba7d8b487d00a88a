#pragma once
// Small helpers shared by the conn_kit tests.
#include "conn_kit/postgresql_connection.h"
#include "server_params.h"
#include "test_server.h"

#include <QtTest>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

using test_support::server_params;

inline std::shared_ptr<PostgreSQLConnection> connected(const std::string& database = "postgres")
{
    auto connection = std::make_shared<PostgreSQLConnection>(server_params(database));
    connection->connect(10.0);
    return connection;
}

// Runs body and returns the what() of the failure it raised ("" if none).
template <typename Body>
std::string failure_text(Body body)
{
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Collects what is written to std::cout while it lives.
class CapturedOutput {
public:
    CapturedOutput() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CapturedOutput() { std::cout.rdbuf(previous_); }
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

inline std::string quote_literal(PGconn* conn, const std::string& value)
{
    char* quoted = PQescapeLiteral(conn, value.c_str(), value.size());
    std::string out(quoted);
    PQfreemem(quoted);
    return out;
}

inline std::string quote_ident(PGconn* conn, const std::string& value)
{
    char* quoted = PQescapeIdentifier(conn, value.c_str(), value.size());
    std::string out(quoted);
    PQfreemem(quoted);
    return out;
}

#define COMPARE_TEXT(actual, expected) QCOMPARE(QString::fromStdString(actual), QString::fromStdString(expected))
