#pragma once
// Date-times with microseconds, as Python's datetime shows them; QDateTime keeps
// milliseconds only. Proleptic Gregorian calendar, no leap seconds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base_kit {

struct CivilTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    bool operator==(const CivilTime& o) const;
};

enum class Timespec { automatic, seconds, milliseconds, microseconds };

class DateTime {
public:
    DateTime() = default;
    // An instant (microseconds since 1970-01-01T00:00:00Z) shown at a UTC offset in
    // seconds east; without an offset the value is naive and the count is its wall
    // time read as UTC.
    static DateTime from_micros(std::int64_t micros, std::optional<int> offset_seconds = std::nullopt);
    // Wall time at an offset (none: naive); throws ValueError for an invalid date or time.
    static DateTime from_civil(const CivilTime& wall, std::optional<int> offset_seconds = std::nullopt);
    // Wall time of the process's zone (TZ) to an aware value, as Python's timestamp()
    // with fold=0: a repeated time is the earlier instant, a skipped one uses the
    // offset from before the gap.
    static DateTime from_local_civil(const CivilTime& wall);
    // datetime.fromtimestamp(seconds, tz): microseconds rounded half to even as Python;
    // without an offset, the process's local offset at that instant. Throws ValueError.
    static DateTime from_timestamp(double seconds, std::optional<int> offset_seconds = std::nullopt);
    static DateTime now_utc();
    // Aware, with the process's local offset.
    static DateTime now_local();

    std::int64_t micros() const { return micros_; }
    std::optional<int> offset() const { return offset_; }
    bool is_naive() const { return !offset_; }
    // Wall-clock microseconds: the instant moved by the offset.
    std::int64_t wall_micros() const { return micros_ + std::int64_t(offset_.value_or(0)) * 1000000; }
    CivilTime civil() const;

    // astimezone(fixed offset): same instant; a naive value is first read as local time.
    DateTime with_offset(int offset_seconds) const;
    // astimezone(): same instant at the process's local offset.
    DateTime to_local() const;
    // Drops the offset and keeps the wall time, as replace(tzinfo=None).
    DateTime naive() const { return from_micros(wall_micros()); }
    // timestamp(): seconds since the epoch; a naive value is read as local time.
    double timestamp() const;

    // isoformat(sep, timespec): "2024-01-01T12:34:56.500000+08:00", fraction only when non-zero.
    std::string isoformat(char sep = 'T', Timespec spec = Timespec::automatic) const;
    void append_isoformat(std::string& out, char sep = 'T', Timespec spec = Timespec::automatic) const;
    // strftime with %Y %y %m %d %H %M %S %f %z %j %%; other directives are copied as they stand.
    std::string strftime(std::string_view format) const;

    // Value identity (instant and offset), not instant equality across offsets.
    bool operator==(const DateTime& o) const { return micros_ == o.micros_ && offset_ == o.offset_; }
    bool operator!=(const DateTime& o) const { return !(*this == o); }

private:
    std::int64_t micros_ = 0;
    std::optional<int> offset_;
};

// The process's local UTC offset in seconds at an instant.
int local_offset_at(std::int64_t utc_micros);

// +1 for 'infinity', -1 for '-infinity' (the server's special timestamps), else 0.
int pg_infinity(std::string_view text);

// A date or date-time text of the server (DateStyle ISO) outside the years 1 to
// 9999, which has no DateTime value: the infinities, a BC date, a year of five or
// more digits ("10000-01-01 07:59:59.999999+08", "4714-11-24 00:00:00+00 BC").
bool beyond_calendar(std::string_view text);

// Parses timestamptz/timestamp/date texts of the server (DateStyle ISO) and ISO 8601:
// "2024-01-01 12:34:56", ".5", "+08", "+05:30", "-03:00:00", "T" separator, "Z".
// Throws ValueError("Invalid isoformat string: '...'") otherwise, including for the
// infinities and BC dates, which have no value here.
DateTime parse_timestamp(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t year, int month, int day);
void civil_from_days(std::int64_t days, int& year, int& month, int& day);

}  // namespace base_kit
