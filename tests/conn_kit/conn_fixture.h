/*
 * Gives the conn_kit tests a connected PostgreSQLConnection, a way to turn a thrown failure into
 * its message text, libpq quoting for literals and identifiers, and a std::string comparison
 * macro. Tests build SQL from database and role names with quote_literal and quote_ident, and
 * compare the message that failure_text returns with the expected text.
 */
#pragma once
// Small helpers shared by the conn_kit tests.
#include "conn_kit/postgresql_connection.h"
#include "console_capture.h"
#include "server_params.h"
#include "test_server.h"

#include <QtTest>

#include <memory>
#include <string>

using test_support::ConsoleCapture;
using test_support::server_params;

// Connects with a 10-second timeout before returning, so callers get an object that is already
// usable.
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
    // Only std::exception-derived failures are caught and turned into text; anything else
    // propagates to the test.
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

inline std::string quote_literal(PGconn* conn, const std::string& value)
{
    // PQescapeLiteral adds the surrounding single quotes and escapes the value for the
    // connection's encoding; its buffer must be released with PQfreemem.
    char* quoted = PQescapeLiteral(conn, value.c_str(), value.size());
    std::string out(quoted);
    PQfreemem(quoted);
    return out;
}

inline std::string quote_ident(PGconn* conn, const std::string& value)
{
    // The same pattern for identifiers: the name is double-quoted, so capitals, blanks and quotes
    // keep their exact spelling.
    char* quoted = PQescapeIdentifier(conn, value.c_str(), value.size());
    std::string out(quoted);
    PQfreemem(quoted);
    return out;
}

// Compares as QString so that a mismatch prints both texts readably, including non-ASCII ones.
#define COMPARE_TEXT(actual, expected) QCOMPARE(QString::fromStdString(actual), QString::fromStdString(expected))
