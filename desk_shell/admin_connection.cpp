/*
 * Opens and closes the administrative connections to "postgres", keeping ownership in a
 * caller-held unique_ptr so that one close call serves both success and failure.
 */
#include "admin_connection.h"

#include "base_kit/console.h"
#include "conn_kit/postgresql_connection.h"

bool open_admin_connection(std::unique_ptr<PostgreSQLConnection>& held, const ConnectionParams& params,
                           double timeout)
{
    held = std::make_unique<PostgreSQLConnection>(params.with_database("postgres"));
    return held->connect(timeout);
}

void close_admin_connection(std::unique_ptr<PostgreSQLConnection>& held, const char* closed_line)
{
    // An empty held makes this a silent no-op, so closing twice prints the line once.
    if (!held)
        return;
    held->disconnect();
    base_kit::console_line(closed_line);
    held.reset();
}
