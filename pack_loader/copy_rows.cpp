#include "copy_rows.h"

#include "base_kit/date_time.h"
#include "base_kit/errors.h"
#include "base_kit/py_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace pack_loader {
namespace {

constexpr std::int64_t ms_per_day = 86400000;
// 0001-01-01 and 10000-01-01 in days since the epoch.
constexpr std::int64_t first_day = -719162;
constexpr std::int64_t end_day = 2932897;

void put_digits(char* at, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = char('0' + value % 10);
        value /= 10;
    }
}

std::int64_t truncated_millis(double seconds) {
    const double ms = std::trunc(seconds * 1000.0);
    if (!std::isfinite(ms) || ms < double(first_day) * ms_per_day || ms >= double(end_day) * ms_per_day)
        throw base_kit::ValueError("时间戳超出范围: " + std::to_string(seconds));
    return static_cast<std::int64_t>(ms);
}

// "YYYY-MM-DDTHH:MM:SS.mmm+00" is 26 characters.
void append_time(std::string& out, std::int64_t ms) {
    std::int64_t days = ms / ms_per_day;
    std::int64_t rest = ms % ms_per_day;
    if (rest < 0) {
        rest += ms_per_day;
        --days;
    }
    int year, month, day;
    base_kit::civil_from_days(days, year, month, day);
    char text[26] = {0, 0, 0, 0, '-', 0, 0, '-', 0, 0, 'T', 0, 0, ':', 0, 0, ':', 0, 0, '.', 0, 0, 0, '+', '0', '0'};
    put_digits(text, unsigned(year), 4);
    put_digits(text + 5, unsigned(month), 2);
    put_digits(text + 8, unsigned(day), 2);
    const auto r = std::uint32_t(rest);
    put_digits(text + 11, r / 3600000, 2);
    put_digits(text + 14, r / 60000 % 60, 2);
    put_digits(text + 17, r / 1000 % 60, 2);
    put_digits(text + 20, r % 1000, 3);
    out.append(text, sizeof text);
}

// The real that PostgreSQL's float8 -> real cast stores: the double rounded once
// to the nearest float (ties to even). Its decimal text would be rounded a second
// time by the server (1+2^-24 would become 1.0000001 instead of 1). A finite value
// the cast refuses is refused here too, naming it.
float to_real(double v) {
    const float f = static_cast<float>(v);
    if ((std::isinf(f) && !std::isinf(v)) || (f == 0.0f && v != 0.0))
        throw base_kit::ValueError("\"" + base_kit::float_repr(v) + "\" is out of range for type real");
    return f;
}

void append_value(std::string& out, double v) {
    // Packages write a null value as NaN: an empty field gives the null back,
    // where a stored NaN would make every aggregate of its bucket NaN.
    if (std::isnan(v))
        return;
    // The float's shortest text reads back as that float: a fixed number of
    // decimals would round small values away (0.062235642 -> 0.062236, 4e-07 -> 0).
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, to_real(v));
    out.append(buf, r.ptr);
}

void append_tag(std::string& out, std::int32_t tag_id) {
    char tag[16];
    const auto r = std::to_chars(tag, tag + sizeof tag, tag_id);
    out.append(tag, r.ptr);
}

}  // namespace

void append_copy_rows(std::string& out, const SampleArray& data, std::size_t begin, std::size_t end) {
    // The time column of the batch first, then the lines.
    std::vector<std::int64_t> millis(end - begin);
    for (std::size_t i = begin; i < end; ++i) millis[i - begin] = truncated_millis(data.time_stamp[i]);
    out.reserve(out.size() + (end - begin) * 56);
    for (std::size_t i = begin; i < end; ++i) {
        append_time(out, millis[i - begin]);
        out += ',';
        append_tag(out, data.tag_id[i]);
        out += ',';
        append_value(out, data.value[i]);
        out += ",\n";
    }
}

void append_local_copy_rows(std::string& out, const SampleArray& data, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        base_kit::DateTime::from_timestamp(data.time_stamp[i]).append_isoformat(out, ' ');
        out += ',';
        append_tag(out, data.tag_id[i]);
        out += ',';
        if (!std::isnan(data.value[i]))
            base_kit::append_float32_repr(out, to_real(data.value[i]));
        out += ",\n";
    }
}

}  // namespace pack_loader
