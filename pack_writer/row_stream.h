#pragma once
// The rows of one query handed over one at a time (libpq's single-row mode),
// so that what the client holds follows one row, never the whole result.
#include "base_kit/pq_util.h"

#include <string>

namespace pack_writer {

class RowStream {
public:
    // Sends the statement; throws DatabaseError when libpq cannot.
    RowStream(PGconn* conn, const std::string& sql);
    // Unfinished, cancels the statement and reads what is left of it, so
    // that the connection can run the next one.
    ~RowStream();
    RowStream(const RowStream&) = delete;
    RowStream& operator=(const RowStream&) = delete;

    // The next result, valid until the next call: one row, or after the last
    // row the result without rows (also the first, when there are none); both
    // describe the columns. Throws the server's error, which may come after rows.
    const PGresult* next();
    // The last result has come.
    bool finished() const { return !active_; }
    // The result in hand holds a row.
    static bool is_row(const PGresult* res) { return PQresultStatus(res) == PGRES_SINGLE_TUPLE; }

private:
    void drain() noexcept;

    PGconn* conn_;
    base_kit::PgResult res_;
    bool active_ = false;
};

}  // namespace pack_writer
