/*
 * Reads samples from the tsdata hypertable for a half-open window [start, end). list_valid_chunks
 * lists the chunks that overlap the window. export_tsdata_via_copy streams a COPY as CSV into a
 * spool and parses it when the stream ends. export_tsdata_to_array fetches the rows with a
 * parameterised SELECT. Both sample paths use the same filter on value_quality and time order, and
 * both turn missing values into NaN.
 */
#include "pack_writer.h"
#include "spool_buffer.h"
#include "text_forms.h"

#include "base_kit/pq_util.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace pack_writer {

namespace {

// Every chunk that overlaps [start, end): it holds start, end falls inside it
// or on its end, or it begins inside the window.
constexpr char CHUNK_QUERY[] =
    "SELECT chunk_name, range_start, range_end, is_compressed\n"
    "FROM timescaledb_information.chunks\n"
    "WHERE hypertable_name = 'tsdata'\n"
    "AND (\n"
    "(range_start <= $1::timestamptz AND range_end > $2::timestamptz) OR\n"
    "(range_start < $3::timestamptz AND range_end >= $4::timestamptz) OR\n"
    "(range_start >= $5::timestamptz AND range_start < $6::timestamptz)\n"
    ")\n"
    "ORDER BY range_start;";

// Its filter and ordering match copy_statement's; a change to one must go into the other too.
constexpr char SELECT_QUERY[] =
    "SELECT EXTRACT(EPOCH FROM time_stamp) AS epoch_ts,\n"
    "tag_id,\n"
    "value\n"
    "FROM public.tsdata\n"
    "WHERE time_stamp >= $1::timestamptz\n"
    "AND time_stamp < $2::timestamptz\n"
    "AND (value_quality = 256 OR value_quality IS NULL)\n"
    "ORDER BY time_stamp ASC;";

// The bounds are made from typed date-times (digits, signs and separators
// only), so pasting them into the COPY text cannot change the statement.
std::string copy_statement(const DateTime& start, const DateTime& end)
{
    // NULL 'NaN' writes missing values as the text NaN, matching the NaN the SELECT path stores
    // for NULL.
    return "COPY (\n"
           "SELECT EXTRACT(EPOCH FROM time_stamp), tag_id, value\n"
           "FROM public.tsdata\n"
           "WHERE time_stamp >= " + timestamptz_literal(start) + " AND time_stamp < " + timestamptz_literal(end) + "\n"
           "AND (value_quality = 256 OR value_quality IS NULL)\n"
           "ORDER BY time_stamp ASC\n"
           ") TO STDOUT WITH (FORMAT CSV, HEADER FALSE, NULL 'NaN')";
}

// Drops the quotes of the literal: the parameter text is the bare date-time.
std::string parameter_text(const DateTime& t)
{
    std::string lit = timestamptz_literal(t);
    // Removes the first and last character, so the literal must be wrapped in single quotes.
    return lit.substr(1, lit.size() - 2);
}

}  // namespace

std::vector<ValidChunk> list_valid_chunks(PGconn* conn, const DateTime& start, const DateTime& end)
{
    std::string s = parameter_text(start);
    std::string e = parameter_text(end);
    // The argument order s, s, e, e, s, e matches $1 to $6 of CHUNK_QUERY.
    base_kit::PgResult res = base_kit::exec(conn, CHUNK_QUERY, {s, s, e, e, s, e});
    std::vector<ValidChunk> chunks;
    for (int r = 0; r < PQntuples(res.get()); ++r) {
        ValidChunk c;
        c.chunk_name = PQgetvalue(res.get(), r, 0);
        c.range_start = parse_server_time(PQgetvalue(res.get(), r, 1));
        c.range_end = parse_server_time(PQgetvalue(res.get(), r, 2));
        // libpq's text format gives booleans as "t" or "f".
        c.is_compressed = std::string_view(PQgetvalue(res.get(), r, 3)) == "t";
        chunks.push_back(std::move(c));
    }
    return chunks;
}

SampleArray export_tsdata_via_copy(PGconn* conn, const DateTime& start, const DateTime& end)
{
    SpoolBuffer spool;
    // Each block the COPY stream delivers is appended to the spool as it arrives.
    base_kit::copy_out(conn, copy_statement(start, end), [&](const char* data, std::size_t n) { spool.write(data, n); });
    // Parsed once the stream has ended, in parts on every processor.
    spool.flush();
    SampleArray samples = parse_sample_csv(
        spool.size(), [&](std::uint64_t from, std::size_t max, std::string& scratch) {
            return spool.read_at(from, max, scratch);
        });
    spool.close();
    return samples;
}

SampleArray export_tsdata_to_array(PGconn* conn, const DateTime& start, const DateTime& end)
{
    base_kit::PgResult res = base_kit::exec(conn, SELECT_QUERY, {parameter_text(start), parameter_text(end)});
    int n = PQntuples(res.get());
    SampleArray out;
    out.time_stamp.reserve(std::size_t(n));
    out.tag_id.reserve(std::size_t(n));
    out.value.reserve(std::size_t(n));
    for (int r = 0; r < n; ++r) {
        out.time_stamp.push_back(server_float(PQgetvalue(res.get(), r, 0)));
        std::string_view tag(PQgetvalue(res.get(), r, 1));
        // from_chars leaves id untouched on failure, so tag text that does not parse is stored as
        // -1.
        std::int32_t id = -1;
        std::from_chars(tag.data(), tag.data() + tag.size(), id);
        out.tag_id.push_back(id);
        // PQgetvalue gives "" for NULL, so the null flag is checked first.
        out.value.push_back(PQgetisnull(res.get(), r, 2) ? std::numeric_limits<double>::quiet_NaN()
                                                          : server_float(PQgetvalue(res.get(), r, 2)));
    }
    return out;
}

}  // namespace pack_writer
