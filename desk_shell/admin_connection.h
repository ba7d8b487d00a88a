#pragma once
// The short-lived connections to "postgres" that the window and the delete
// dialog open for their administrative work.
#include "conn_kit/records.h"

#include <memory>

class PostgreSQLConnection;

// Makes held a connection to "postgres" with the login of params and connects
// it; returns what connect returns. held keeps the object also when the
// connect fails, so that the caller still closes and reports it.
bool open_admin_connection(std::unique_ptr<PostgreSQLConnection>& held, const ConnectionParams& params,
                           double timeout);

// If held has an object: closes it, prints closed_line and empties held.
void close_admin_connection(std::unique_ptr<PostgreSQLConnection>& held, const char* closed_line);
