#pragma once
// Text forms of values and date-times that the export engine writes and prints.
#include "pack_writer.h"

#include <string>
#include <string_view>

namespace pack_writer {

// The server's float text ("1.5", "NaN", "-Infinity") as a double.
double server_float(std::string_view text);
// A timestamp cell as the configuration document writes it:
// "2025-07-25 08:00:00.120000+08:00" (no offset for a timestamp without zone);
// a value outside the years 1 to 9999 keeps the server's text.
std::string cell_date_time_text(std::string_view server_text);

// "2025-07-25T08:00:00[.ffffff][+hh:mm]"
std::string iso_text(const DateTime& t);
// The console form: a blank in place of the "T".
std::string console_text(const DateTime& t);
// A quoted timestamptz literal that keeps the instant: a date-time without
// offset gets the workstation's local offset at that time.
std::string timestamptz_literal(const DateTime& t);
// "%Y%m%d_%H%M%S" of the date-time as it stands (its own zone).
std::string file_stamp(const DateTime& t);
// A timestamptz text of the server (DateStyle ISO) with its offset.
DateTime parse_server_time(std::string_view text);
// Seconds since the epoch as the workstation's local time, to the microsecond, without zone.
std::string local_iso_from_epoch(double seconds);
// The local date-time now, without zone.
DateTime local_now();

// Only letters, digits and "_", not starting with a digit: safe in SQL text as it stands.
bool is_plain_identifier(const std::string& name);

// Two decimals, half to even as the console lines show sizes and times.
std::string two_decimals(double x);

}  // namespace pack_writer
