/*
 * Implements DateTime as microseconds since the Unix epoch plus an optional UTC offset, converting
 * to and from calendar fields through days_from_civil and civil_from_days. The constructors
 * validate fields and offsets. The local-time paths ask localtime_r for the offset at each instant
 * and solve for a wall time in whole seconds. The text side writes ISO 8601 and a subset of
 * strftime, and parses server and ISO texts with a small scanner; bad fields and ranges surface as
 * ValueError.
 */
#include "date_time.h"

#include "errors.h"
#include "py_text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace base_kit {

namespace {

constexpr std::int64_t us_per_sec = 1000000;
constexpr std::int64_t us_per_day = 86400 * us_per_sec;
// datetime's range: 0001-01-01 to 9999-12-31.
constexpr std::int64_t min_seconds = -62135596800LL;
constexpr std::int64_t max_seconds = 253402300800LL;

// Rounds toward negative infinity where / truncates: floor_div(-1, 1000000) is -1, not 0, so
// instants before the epoch fall in the previous second or day.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int64_t y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be in 1..12; check_civil checks the month before it calls here.
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

void put2(std::string& out, int v)
{
    out += char('0' + v / 10);
    out += char('0' + v % 10);
}

// Pads with zeros to width but never truncates: 42 at width 4 gives 0042, and 12345 at width 4
// gives 12345. v must not be negative; callers use widths up to 6.
void put_digits(std::string& out, int v, int width)
{
    char b[12];
    int n = 0;
    do {
        b[n++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0 || n < width);
    while (n > 0)
        out += b[--n];
}

// Seconds appear only when non-zero: 19800 gives +05:30 (or +0530 without colons), and -3661 gives
// -01:01:01.
void put_offset(std::string& out, int offset, bool colons)
{
    out += offset < 0 ? '-' : '+';
    int a = offset < 0 ? -offset : offset;
    put2(out, a / 3600);
    if (colons)
        out += ':';
    put2(out, a / 60 % 60);
    if (a % 60) {
        if (colons)
            out += ':';
        put2(out, a % 60);
    }
}

void check_civil(const CivilTime& c)
{
    // The year is checked first, so the day is tested against a valid month; seconds stop at 59,
    // which rejects a leap second.
    if (c.year < 1 || c.year > 9999)
        throw ValueError("year " + std::to_string(c.year) + " is out of range");
    if (c.month < 1 || c.month > 12)
        throw ValueError("month must be in 1..12");
    if (c.day < 1 || c.day > days_in_month(c.year, c.month))
        throw ValueError("day is out of range for month");
    if (c.hour < 0 || c.hour > 23)
        throw ValueError("hour must be in 0..23");
    if (c.minute < 0 || c.minute > 59)
        throw ValueError("minute must be in 0..59");
    if (c.second < 0 || c.second > 59)
        throw ValueError("second must be in 0..59");
    if (c.microsecond < 0 || c.microsecond > 999999)
        throw ValueError("microsecond must be in 0..999999");
}

void check_offset(int offset)
{
    // Both bounds are exclusive, so a whole day in either direction is rejected.
    if (offset <= -86400 || offset >= 86400)
        throw ValueError("offset must be a timedelta strictly between -timedelta(hours=24) and timedelta(hours=24).");
}

std::int64_t wall_micros_of(const CivilTime& c)
{
    return days_from_civil(c.year, c.month, c.day) * us_per_day +
           ((c.hour * 60 + c.minute) * 60 + c.second) * us_per_sec + c.microsecond;
}

// A cursor over the text being parsed; any mismatch ends the parse.
struct Scanner {
    std::string_view s;
    std::size_t i = 0;
    bool ok = true;

    // ok only goes from true to false; after a mismatch the scan may continue, but parse_timestamp
    // rejects the text at the end.
    bool at(char c) const { return i < s.size() && s[i] == c; }
    bool eat(char c)
    {
        if (!at(c))
            return false;
        ++i;
        return true;
    }
    bool digit() const { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
    // Exactly n digits (n > 0), or at least n when more is true.
    int number(int n, bool more = false)
    {
        int v = 0, k = 0;
        // At most nine digits are read, so v fits in an int; a longer year leaves a digit behind,
        // and the parse then fails.
        while (digit() && (k < n || more) && k < 9) {
            v = v * 10 + (s[i++] - '0');
            ++k;
        }
        if (k < n)
            ok = false;
        return v;
    }
};

}  // namespace

bool CivilTime::operator==(const CivilTime& o) const
{
    return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute &&
           second == o.second && microsecond == o.microsecond;
}

std::int64_t days_from_civil(std::int64_t y, int m, int d)
{
    // Years are counted from March, so the leap day ends one. For 1970-01-01: y = 1969, era = 4,
    // yoe = 369, doy = 306, doe = 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, int& year, int& month, int& day)
{
    // Reverses the steps of days_from_civil. For z = 0: z becomes 719468, era 4, doe 135080, yoe
    // 369, doy 306, mp 10, giving day 1, month 1 and year 369 + 1600 + 1 = 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yoe + era * 400 + (month <= 2));
}

int local_offset_at(std::int64_t utc_micros)
{
    // Microseconds are floored to whole seconds, so -1 µs asks for the offset at -1 s.
    std::time_t t = std::time_t(floor_div(utc_micros, us_per_sec));
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        throw ValueError("timestamp out of range for platform localtime()");
    return int(tm.tm_gmtoff);
}

DateTime DateTime::from_micros(std::int64_t micros, std::optional<int> offset_seconds)
{
    // Only the offset is checked; micros is taken as given, even beyond the calendar's range.
    if (offset_seconds)
        check_offset(*offset_seconds);
    DateTime d;
    d.micros_ = micros;
    d.offset_ = offset_seconds;
    return d;
}

DateTime DateTime::from_civil(const CivilTime& wall, std::optional<int> offset_seconds)
{
    check_civil(wall);
    if (offset_seconds)
        check_offset(*offset_seconds);
    // The offset is subtracted: 12:00 at +08:00 (28800 s) is stored as 04:00 UTC.
    return from_micros(wall_micros_of(wall) - std::int64_t(offset_seconds.value_or(0)) * us_per_sec, offset_seconds);
}

DateTime DateTime::from_local_civil(const CivilTime& wall)
{
    check_civil(wall);
    // Solves local(u) == t for the UTC second u as Python's timestamp() does with
    // fold=0, never through mktime, whose answer for a repeated or skipped hour
    // depends on what earlier calls left behind: a repeated time is its earlier
    // instant, a skipped one keeps the offset from before the gap.
    const auto local = [](std::int64_t u) { return u + local_offset_at(u * us_per_sec); };
    // a is the offset at the instant that reads t as UTC; u1 = t - a is the first guess, right
    // when the offset at u1 is also a.
    const std::int64_t t = floor_div(wall_micros_of(wall), us_per_sec);
    const std::int64_t a = local(t) - t;
    const std::int64_t u1 = t - a;
    const std::int64_t t1 = local(u1);
    std::int64_t b;
    std::int64_t u = 0;
    bool found = false;
    // When u1 reads back as t, the offset a day earlier shows whether a transition is near. An
    // equal offset settles u1; a different offset b is tried next.
    if (t1 == t) {
        const std::int64_t earlier = u1 - 86400;
        b = local(earlier) - earlier;
        if (a == b) {
            u = u1;
            found = true;
        }
    } else {
        // When u1 misses, its own offset b lies across a transition from a, and t - b is tried
        // instead.
        b = t1 - u1;
    }
    // u2 wins if it reads back as t. Otherwise a u1 that read back stands, and when neither reads
    // back the wall time was skipped and the later candidate is taken.
    if (!found) {
        const std::int64_t u2 = t - b;
        if (local(u2) == t)
            u = u2;
        else if (t1 == t)
            u = u1;
        else
            u = std::max(u1, u2);
    }
    // The fraction dropped by floor_div is added back, and the stored offset is the one at the
    // chosen second.
    return from_micros(u * us_per_sec + wall.microsecond, local_offset_at(u * us_per_sec));
}

DateTime DateTime::from_timestamp(double seconds, std::optional<int> offset_seconds)
{
    // A day of slack on each side keeps the int64 arithmetic in range; the exact calendar check
    // follows once the offset is known.
    if (!std::isfinite(seconds) || seconds < double(min_seconds) - 86400 || seconds > double(max_seconds) + 86400)
        throw ValueError("timestamp out of range for platform time_t");
    double whole;
    // modf gives both parts the sign of the input: -1.5 gives whole -1 and frac -0.5, so micros =
    // -1000000 - 500000 = -1500000.
    double frac = std::modf(seconds, &whole);
    double us = std::nearbyint(frac * 1e6);  // half to even in the default rounding mode
    std::int64_t micros = std::int64_t(whole) * us_per_sec + std::int64_t(us);
    int offset = offset_seconds ? *offset_seconds : local_offset_at(micros);
    DateTime d = from_micros(micros, offset);
    std::int64_t wall = d.wall_micros();
    // The check is on wall time, so an instant near the edge can fail at one offset and pass at
    // another.
    if (wall < min_seconds * us_per_sec || wall >= max_seconds * us_per_sec)
        throw ValueError("year is out of range");
    return d;
}

DateTime DateTime::now_utc()
{
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return from_micros(std::int64_t(us), 0);
}

DateTime DateTime::now_local()
{
    return now_utc().to_local();
}

CivilTime DateTime::civil() const
{
    std::int64_t wall = wall_micros();
    // floor_div keeps rest in 0..us_per_day - 1 before the epoch: wall -1 µs is day -1 with rest
    // 86399999999, that is 1969-12-31 23:59:59.999999.
    std::int64_t days = floor_div(wall, us_per_day);
    std::int64_t rest = wall - days * us_per_day;
    CivilTime c;
    civil_from_days(days, c.year, c.month, c.day);
    c.microsecond = int(rest % us_per_sec);
    int secs = int(rest / us_per_sec);
    c.hour = secs / 3600;
    c.minute = secs / 60 % 60;
    c.second = secs % 60;
    return c;
}

DateTime DateTime::with_offset(int offset_seconds) const
{
    if (!offset_)
        return from_local_civil(civil()).with_offset(offset_seconds);
    return from_micros(micros_, offset_seconds);
}

DateTime DateTime::to_local() const
{
    if (!offset_)
        return from_local_civil(civil());
    return from_micros(micros_, local_offset_at(micros_));
}

double DateTime::timestamp() const
{
    std::int64_t us = offset_ ? micros_ : from_local_civil(civil()).micros_;
    // Exact operands give the correctly rounded quotient, as Python's int / int.
    if (us > -(std::int64_t(1) << 53) && us < (std::int64_t(1) << 53))
        return double(us) / 1e6;
    // Beyond 2^53 a double cannot hold every integer, so the quotient is taken in long double and
    // rounded once to double.
    return double(static_cast<long double>(us) / 1e6L);
}

void DateTime::append_isoformat(std::string& out, char sep, Timespec spec) const
{
    CivilTime c = civil();
    put_digits(out, c.year, 4);
    out += '-';
    put2(out, c.month);
    out += '-';
    put2(out, c.day);
    out += sep;
    put2(out, c.hour);
    out += ':';
    put2(out, c.minute);
    out += ':';
    put2(out, c.second);
    // automatic shows six digits only for a non-zero fraction, and milliseconds truncates: 123999
    // µs gives .123.
    if (spec == Timespec::microseconds || (spec == Timespec::automatic && c.microsecond != 0)) {
        out += '.';
        put_digits(out, c.microsecond, 6);
    } else if (spec == Timespec::milliseconds) {
        out += '.';
        put_digits(out, c.microsecond / 1000, 3);
    }
    // A naive value gets no offset suffix.
    if (offset_)
        put_offset(out, *offset_, true);
}

std::string DateTime::isoformat(char sep, Timespec spec) const
{
    std::string out;
    out.reserve(32);
    append_isoformat(out, sep, spec);
    return out;
}

std::string DateTime::strftime(std::string_view format) const
{
    CivilTime c = civil();
    std::string out;
    out.reserve(format.size() + 16);
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A lone % at the end of the format is copied as it stands.
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        char d = format[++i];
        switch (d) {
        // %Y is not padded, so year 5 prints as 5, while %y always gives two digits.
        case 'Y': put_digits(out, c.year, 1); break;
        case 'y': put2(out, c.year % 100); break;
        case 'm': put2(out, c.month); break;
        case 'd': put2(out, c.day); break;
        case 'H': put2(out, c.hour); break;
        case 'M': put2(out, c.minute); break;
        case 'S': put2(out, c.second); break;
        case 'f': put_digits(out, c.microsecond, 6); break;
        case 'j':
            // The day of the year as the difference of two day counts plus one, so 1 January gives
            // 001.
            put_digits(out, int(days_from_civil(c.year, c.month, c.day) - days_from_civil(c.year, 1, 1) + 1), 3);
            break;
        case 'z':
            // A naive value writes nothing for %z, and an aware one never gets colons: +0530.
            if (offset_)
                put_offset(out, *offset_, false);
            break;
        case '%': out += '%'; break;
        default:
            // An unknown directive comes out unchanged, % included.
            out += '%';
            out += d;
        }
    }
    return out;
}

int pg_infinity(std::string_view text)
{
    // Exact matches only: no trimming or case folding, so "Infinity" gives 0.
    if (text == "infinity")
        return 1;
    if (text == "-infinity")
        return -1;
    return 0;
}

bool beyond_calendar(std::string_view text)
{
    if (pg_infinity(text) != 0)
        return true;
    constexpr std::string_view bc = " BC";
    if (text.size() >= bc.size() && text.substr(text.size() - bc.size()) == bc)
        return true;
    std::size_t zeros = 0;
    while (zeros < text.size() && text[zeros] == '0')
        ++zeros;
    std::size_t end = zeros;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    // Leading zeros don't count toward the year's width: 010000-01-01 has five significant digits
    // and is beyond, 09999-01-01 is not; a dash must follow the digits.
    return end - zeros > 4 && end < text.size() && text[end] == '-';
}

DateTime parse_timestamp(std::string_view text)
{
    Scanner sc{text};
    // Only spaces are trimmed, not tabs or other whitespace; the scan must then use up the whole
    // trimmed view.
    while (!sc.s.empty() && sc.s.front() == ' ')
        sc.s.remove_prefix(1);
    while (!sc.s.empty() && sc.s.back() == ' ')
        sc.s.remove_suffix(1);
    CivilTime c;
    std::optional<int> offset;
    // The year takes four to nine digits; month and day take exactly two each.
    c.year = sc.number(4, true);
    sc.ok = sc.ok && sc.eat('-');
    c.month = sc.number(2);
    sc.ok = sc.ok && sc.eat('-');
    c.day = sc.number(2);
    // The time part is optional: a date alone gives midnight with no offset, because offsets are
    // read only after a time.
    if (sc.ok && (sc.eat(' ') || sc.eat('T'))) {
        c.hour = sc.number(2);
        sc.ok = sc.ok && sc.eat(':');
        c.minute = sc.number(2);
        // Seconds are optional (12:34 parses), and a fraction is read only after seconds.
        if (sc.eat(':')) {
            c.second = sc.number(2);
            if (sc.eat('.')) {
                int digits = 0;
                while (sc.digit() && digits < 6) {
                    c.microsecond = c.microsecond * 10 + (sc.s[sc.i++] - '0');
                    ++digits;
                }
                // One to six fraction digits; a seventh fails the parse rather than being rounded,
                // and the loop below scales .5 to 500000.
                sc.ok = sc.ok && digits > 0 && !sc.digit();
                for (; digits < 6; ++digits)
                    c.microsecond *= 10;
            }
        }
        if (sc.eat('Z')) {
            offset = 0;
        } else if (sc.at('+') || sc.at('-')) {
            int sign = sc.s[sc.i++] == '-' ? -1 : 1;
            // Accepted forms include +08, +0530, +05:30, +053000, +05:30:00 and +0530:00. After a
            // colon, seconds need another colon, so +05:3000 leaves 00 behind and fails.
            int h = sc.number(2), m = 0, s = 0;
            bool colon = sc.eat(':');
            if (colon || sc.digit()) {
                m = sc.number(2);
                if (sc.eat(':') || (!colon && sc.digit()))
                    s = sc.number(2);
            }
            sc.ok = sc.ok && m < 60 && s < 60;
            // Hours are not bounded here; from_civil's offset check rejects 24 hours or more, and
            // that error is reworded below.
            offset = sign * (h * 3600 + m * 60 + s);
        }
    }
    // Anything left unread after the parse, such as trailing text, also fails.
    if (!sc.ok || sc.i != sc.s.size())
        throw ValueError("Invalid isoformat string: " + text_repr(text));
    try {
        return DateTime::from_civil(c, offset);
    } catch (const ValueError&) {
        throw ValueError("Invalid isoformat string: " + text_repr(text));
    }
}

}  // namespace base_kit
