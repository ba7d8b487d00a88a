#include "row_stream.h"

namespace pack_writer {

RowStream::RowStream(PGconn* conn, const std::string& sql) : conn_(conn)
{
    if (!PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
        throw base_kit::DatabaseError(base_kit::connection_error_text(conn));
    active_ = true;
    // Refused only when not right after sending, which cannot be; the whole
    // result would then come at once, so the statement goes.
    if (!PQsetSingleRowMode(conn)) {
        base_kit::cancel(conn_);
        drain();
        throw base_kit::DatabaseError("single-row mode refused");
    }
}

RowStream::~RowStream()
{
    if (active_) {
        res_.reset();
        base_kit::cancel(conn_);
        drain();
    }
}

void RowStream::drain() noexcept
{
    active_ = false;
    while (PGresult* r = PQgetResult(conn_)) {
        PQclear(r);
        if (PQstatus(conn_) == CONNECTION_BAD)
            break;
    }
}

const PGresult* RowStream::next()
{
    res_.reset(PQgetResult(conn_));
    const ExecStatusType st = res_ ? PQresultStatus(res_.get()) : PGRES_FATAL_ERROR;
    if (st == PGRES_SINGLE_TUPLE)
        return res_.get();
    if (st == PGRES_TUPLES_OK) {
        drain();
        return res_.get();
    }
    std::string text = res_ ? base_kit::result_error_text(res_.get()) : std::string();
    if (text.empty())
        text = base_kit::connection_error_text(conn_);
    const char* state = res_ ? PQresultErrorField(res_.get(), PG_DIAG_SQLSTATE) : nullptr;
    std::string sqlstate = state ? state : "";
    if (st != PGRES_FATAL_ERROR && st != PGRES_BAD_RESPONSE && st != PGRES_NONFATAL_ERROR)
        text = "statement returns no rows";
    res_.reset();
    // The server has ended the statement; only its last messages are left.
    drain();
    throw base_kit::PgServerError(text, sqlstate);
}

}  // namespace pack_writer
