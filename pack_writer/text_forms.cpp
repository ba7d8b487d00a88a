/*
 * Converts between the server's text forms, DateTime values and the texts that exports write and
 * console lines print, leaving parsing and formatting to base_kit and DateTime.
 */
#include "text_forms.h"

#include "base_kit/errors.h"
#include "base_kit/py_text.h"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace pack_writer {

double server_float(std::string_view text)
{
    double v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    auto r = std::from_chars(b, e, v);
    // Trailing characters fail the conversion, but a result out of range does not: strtod then
    // gives infinity or a value near zero, so "1e999" becomes inf.
    if (r.ptr != e || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
        throw base_kit::ValueError("无法转换浮点数: " + std::string(text));
    if (r.ec == std::errc::result_out_of_range)
        return std::strtod(std::string(text).c_str(), nullptr);
    return v;
}

std::string cell_date_time_text(std::string_view server_text)
{
    // Outside the years 1 to 9999 there is no date-time value; the server
    // reads its own text back, so it stands.
    if (base_kit::beyond_calendar(server_text))
        return std::string(server_text);
    return base_kit::parse_timestamp(server_text).isoformat(' ');
}

std::string iso_text(const DateTime& t)
{
    return t.isoformat('T');
}

std::string console_text(const DateTime& t)
{
    return t.isoformat(' ');
}

std::string timestamptz_literal(const DateTime& t)
{
    // A naive time is placed in the local zone first so that the literal carries an offset; an
    // aware time keeps its own.
    DateTime aware = t.is_naive() ? t.to_local() : t;
    return "'" + aware.isoformat(' ') + "'";
}

std::string file_stamp(const DateTime& t)
{
    return t.strftime("%Y%m%d_%H%M%S");
}

DateTime parse_server_time(std::string_view text)
{
    return base_kit::parse_timestamp(text);
}

std::string local_iso_from_epoch(double seconds)
{
    // naive() drops the zone, keeping the local wall-clock reading.
    return DateTime::from_timestamp(seconds).naive().isoformat('T');
}

DateTime local_now()
{
    return DateTime::now_local().naive();
}

std::string two_decimals(double x)
{
    return base_kit::format_fixed(x, 2);
}

}  // namespace pack_writer
