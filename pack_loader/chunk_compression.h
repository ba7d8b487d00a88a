#pragma once
// Compressing the chunks of tsdata that end at or before an instant.
#include "base_kit/date_time.h"

#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include <string>

namespace pack_loader {

// "%Y-%m-%d %H:%M:%S" of the wall time, with ".ffffff" when the microseconds
// are not zero.
std::string wall_text(const base_kit::DateTime& t);

// Compresses every uncompressed chunk of tsdata whose range_end <= before_time,
// one statement each on the autocommit connection. before_time is sent with
// its offset (a naive value is read as the process's local time), so the
// server's TimeZone does not move it. Returns the CompressionResult
// (chunks_found, chunks_compressed, chunks_failed, compressed_chunks,
// failed_chunks [{chunk_name, error}], and error when the chunk query failed).
// Never throws for a database failure.
nlohmann::ordered_json compress_chunks_before_time(PGconn* conn, const base_kit::DateTime& before_time);

}  // namespace pack_loader
