#pragma once
// CSV text of sample rows for COPY into tsdata.
#include "sample_array.h"

#include <cstddef>
#include <string>

namespace pack_loader {

// The statement every batch runs.
inline constexpr const char* tsdata_copy_sql =
    "COPY tsdata (time_stamp, tag_id, value, value_quality) FROM STDIN WITH (FORMAT CSV)";

// Appends records [begin, end) as "<time>,<tag>,<value>,\n" lines: the time in
// UTC with truncated milliseconds and an explicit "+00" (so the server's
// TimeZone cannot shift it), the value rounded to real as the server's
// float8 -> real cast rounds it and written as that float's shortest text,
// "inf"/"-inf" for the infinities, an empty field (null) for NaN, which is how
// packages carry a null value, and an empty quality. Throws
// base_kit::ValueError for a time stamp that is not a finite date in years 1
// to 9999, and for a finite value that real cannot hold (the cast's refusals).
void append_copy_rows(std::string& out, const SampleArray& data, std::size_t begin, std::size_t end);

// The older row form, record by record: the local wall-clock time
// "YYYY-MM-DD HH:MM:SS[.ffffff]" (microseconds rounded half to even, fraction
// only when not zero) followed by the local UTC offset of that instant
// ("-05:00"), so the server's TimeZone cannot shift it; the value rounded to
// real as above, in the layout of Python's repr ("1.0", "1e-07", "1e+16",
// "-inf"), NaN as null. Throws base_kit::ValueError for a time stamp outside
// years 1 to 9999 and for a value real cannot hold.
void append_local_copy_rows(std::string& out, const SampleArray& data, std::size_t begin, std::size_t end);

}  // namespace pack_loader
