#pragma once
// A configuration table that the export cannot read: public.<table> becomes a
// view whose rows divide by zero, so the server refuses every read of it.
#include "test_server.h"

#include <string>

namespace test_support {

// table: a plain name of the schema; the table needs at least one row.
inline void make_unreadable(PGconn* conn, const std::string& table)
{
    query(conn, "ALTER TABLE " + table + " RENAME TO " + table + "_kept; CREATE VIEW " + table +
                    " AS SELECT *, 1 / (ctid <> ctid)::int AS unreadable FROM " + table + "_kept");
}

}  // namespace test_support
