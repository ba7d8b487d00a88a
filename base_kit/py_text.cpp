/*
 * Produces Python 3 text forms: float repr, %g and %f formatting, round() with half-even ties,
 * digit grouping, repr of strings and of JSON values, and the escaped "shown" form of outside
 * text. A shared UTF-8 decoder feeds both text_repr and the shown-text functions, which decide per
 * code point between an escape from append_escape and the plain UTF-8 form from append_utf8. The
 * piecewise variants pass a flush callback that hands off and clears the growing buffer once it
 * reaches kPiece bytes. ReprWriter receives walk_json's events as a BracketWriter and prints
 * nested values with the same string and float rules.
 */
#include "py_text.h"

#include "errors.h"
#include "json_events.h"
#include "json_text.h"

#include <QChar>

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace base_kit {

namespace {

// Writes Python's spelling for NaN and the infinities and reports whether it did, so callers can
// return early; NaN is tested first, so it prints "nan" whatever its sign bit.
bool append_non_finite(std::string& out, double x)
{
    if (std::isnan(x)) {
        out += "nan";
        return true;
    }
    if (std::isinf(x)) {
        out += x < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

const char hex_digits[] = "0123456789abcdef";

// Emits exactly width lowercase hex digits, most significant first; for v = 0x1b and width 2,
// shift goes 4 then 0, giving "1b". Bits above width are dropped.
void append_hex(std::string& out, uint32_t v, int width)
{
    for (int shift = (width - 1) * 4; shift >= 0; shift -= 4)
        out += hex_digits[(v >> shift) & 0xf];
}

// Python's str.isprintable() for one code point.
bool printable(char32_t cp)
{
    // Space falls in Separator_Space, but Python counts it printable, so it is let through before
    // the category check.
    if (cp == ' ')
        return true;
    switch (QChar::category(uint(cp))) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Separator_Space:
        return false;
    default:
        return true;
    }
}

}  // namespace

namespace {

// A template so that to_chars yields the shortest digits of the argument's own type, not of a
// widened double.
template <typename Float>
void append_repr(std::string& out, Float x)
{
    if (append_non_finite(out, double(x)))
        return;
    // signbit also catches -0.0, so it prints "-0.0"; the digits are then built from the
    // magnitude.
    if (std::signbit(x)) {
        out += '-';
        x = -x;
    }
    // Shortest round-trip digits in scientific form: "d[.ddd]e[+-]XX".
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    // The significand digits are everything before 'e' with the point dropped: "1.25e+03" gives
    // digits "125", nd 3.
    const char* e = static_cast<const char*>(std::memchr(buf, 'e', std::size_t(res.ptr - buf)));
    char digits[20];
    int nd = 0;
    for (const char* p = buf; p < e; ++p)
        if (*p != '.')
            digits[nd++] = *p;
    int exp10 = 0;
    // The '+' is stepped over before parsing; a '-' is left for from_chars to read.
    std::from_chars(e + (e[1] == '+' ? 2 : 1), res.ptr, exp10);
    // As in Python's repr, exponent form is used below 1e-4 and from 1e16 on: 1e16 gives "1e+16",
    // 1e-05 gives "1e-05".
    if (exp10 < -4 || exp10 >= 16) {
        out += digits[0];
        if (nd > 1) {
            out += '.';
            out.append(digits + 1, std::size_t(nd - 1));
        }
        out += 'e';
        out += exp10 < 0 ? '-' : '+';
        int a = exp10 < 0 ? -exp10 : exp10;
        // The exponent is padded to two digits, as Python writes "1e-05".
        if (a < 10)
            out += '0';
        out += std::to_string(a);
    } else if (exp10 >= 0) {
        // digits[0..exp10] form the integer part, padded with zeros when too few: digits "125"
        // with exp10 5 give "125000.0", with exp10 1 give "12.5".
        int int_digits = exp10 + 1;
        for (int i = 0; i < int_digits; ++i)
            out += i < nd ? digits[i] : '0';
        // A whole value still keeps ".0", as Python's repr does.
        out += '.';
        if (nd > int_digits)
            out.append(digits + int_digits, std::size_t(nd - int_digits));
        else
            out += '0';
    } else {
        // Leading zeros after the point number -exp10 - 1: digits "125" with exp10 -3 give
        // "0.00125".
        out += "0.";
        out.append(std::size_t(-exp10 - 1), '0');
        out.append(digits, std::size_t(nd));
    }
}

}  // namespace

void append_float_repr(std::string& out, double x)
{
    append_repr(out, x);
}

void append_float32_repr(std::string& out, float x)
{
    append_repr(out, x);
}

std::string float_repr(double x)
{
    std::string out;
    append_float_repr(out, x);
    return out;
}

std::string format_g(double x, int precision)
{
    std::string out;
    if (append_non_finite(out, x))
        return out;
    char buf[400];
    // A negative precision falls back to 6, the %g default.
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, precision < 0 ? 6 : precision);
    return std::string(buf, res.ptr);
}

std::string format_fixed(double x, int decimals)
{
    std::string out;
    if (append_non_finite(out, x))
        return out;
    // A negative decimals count is treated as 0.
    if (decimals < 0)
        decimals = 0;
    // A double's integer part has at most 309 digits, so decimals plus 330 bytes leave room for
    // the sign, point and decimals; the string is then cut to what to_chars wrote.
    out.resize(std::size_t(decimals) + 330);
    auto res = std::to_chars(&out[0], &out[0] + out.size(), x, std::chars_format::fixed, decimals);
    out.resize(std::size_t(res.ptr - out.data()));
    return out;
}

double py_round(double x, int ndigits)
{
    // NaN, infinities and both zeros return unchanged, keeping the zero's sign.
    if (!std::isfinite(x) || x == 0.0)
        return x;
    // Past these bounds x is returned as is, or a zero carrying x's sign (0.0 * x).
    if (ndigits > 323)
        return x;
    if (ndigits < -308)
        return 0.0 * x;
    std::string text;
    // 2.675 is stored just below 2.675, so two decimals give "2.67".
    if (ndigits >= 0) {
        // to_chars rounds the exact binary value half to even, as CPython's dtoa does.
        text = format_fixed(x, ndigits);
    } else {
        // Whole digits of the integer part (exact), then half-even at 10^k with the
        // fraction deciding ties.
        double ip = std::trunc(std::fabs(x));
        // When any fraction remains, the true value lies above a tie, so an apparent exact half
        // rounds up.
        bool has_fraction = std::fabs(x) != ip;
        // For 12345.0 with ndigits -2: d = "12345", k = 2, head "123", tail "45".
        std::string d = format_fixed(ip, 0);
        std::size_t k = std::size_t(-ndigits);
        // A number shorter than k gets head "0" and a zero-padded tail: 37 with k = 3 gives tail
        // "037", so cmp is -1 and the text is "0e3".
        std::string head = d.size() > k ? d.substr(0, d.size() - k) : std::string("0");
        std::string tail = d.size() > k ? d.substr(d.size() - k) : std::string(k - d.size(), '0') + d;
        int cmp;  // tail against half a unit: -1 below, 0 equal, 1 above
        if (tail[0] != '5')
            cmp = tail[0] < '5' ? -1 : 1;
        else
            cmp = tail.find_first_not_of('0', 1) != std::string::npos || has_fraction ? 1 : 0;
        // An exact tie goes up only when the last kept digit is odd: 250 with k = 2 gives 200, 350
        // gives 400.
        bool up = cmp > 0 || (cmp == 0 && (head.back() - '0') % 2 == 1);
        // The carry runs through trailing nines and may add a digit: head "999" becomes "1000".
        if (up) {
            int i = int(head.size()) - 1;
            while (i >= 0 && head[std::size_t(i)] == '9')
                head[std::size_t(i--)] = '0';
            if (i < 0)
                head.insert(head.begin(), '1');
            else
                ++head[std::size_t(i)];
        }
        // The text is scientific form such as "124e2"; its sign is parsed off below and reapplied
        // at the end.
        text = (x < 0 ? "-" : "") + head + "e" + std::to_string(k);
    }
    double r = 0;
    const char* b = text.data();
    bool neg = *b == '-';
    auto res = std::from_chars(b + (neg ? 1 : 0), b + text.size(), r);
    // Rounding up near the largest double can overflow: for 1.7976931348623157e308 with ndigits
    // -308, head "1" rises to "2" and "2e308" is out of range, raising ValueError.
    if (res.ec == std::errc::result_out_of_range || std::isinf(r))
        throw ValueError("rounded value too large to represent");
    return neg ? -r : r;
}

std::string group_digits(std::string_view t)
{
    // One leading '+' or '-' is kept outside the grouped run of digits.
    std::size_t start = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    std::size_t end = start;
    while (end < t.size() && t[end] >= '0' && t[end] <= '9')
        ++end;
    std::size_t n = end - start;
    if (n <= 3)
        return std::string(t);
    std::string out(t.substr(0, start));
    for (std::size_t i = 0; i < n; ++i) {
        // A comma goes before position i when the digits still to come are a multiple of three:
        // "1234567" gets commas before i = 1 and i = 4, "1,234,567".
        if (i > 0 && (n - i) % 3 == 0)
            out += ',';
        out += t[start + i];
    }
    // Whatever follows the digits (fraction, exponent) is copied unchanged.
    out += t.substr(end);
    return out;
}

std::string group_int(long long v)
{
    return group_digits(std::to_string(v));
}

std::string group_fixed(double x, int decimals)
{
    return group_digits(format_fixed(x, decimals));
}

// Requires i < s.size().
char32_t next_code_point(std::string_view s, std::size_t& i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    // The lead byte sets the sequence length; a continuation byte, C0 or C1 in lead position gets
    // length 0 and yields U+FFFD.
    int len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    // A sequence cut off by the end of s also yields U+FFFD, consuming only the lead byte, so the
    // bytes after it are decoded afresh.
    if (len == 0 || i + std::size_t(len) > s.size()) {
        ++i;
        return 0xfffd;
    }
    // 0x7f >> len keeps the lead byte's payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for
    // four.
    char32_t cp = c & (0x7f >> len);
    for (int k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + std::size_t(k)]);
        if ((cc & 0xc0) != 0x80) {
            ++i;
            return 0xfffd;
        }
        cp = (cp << 6) | (cc & 0x3f);
    }
    // Overlong two-byte forms were already excluded with C0 and C1; here three- and four-byte
    // overlongs, surrogates and values above U+10FFFF are rejected.
    bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
        ++i;
        return 0xfffd;
    }
    i += std::size_t(len);
    return cp;
}

bool is_surrogate_at(std::string_view s, std::size_t i)
{
    // ED followed by A0–BF and a continuation byte is the three-byte form of U+D800–U+DFFF; i + 2
    // < size ensures all three bytes exist.
    return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xed &&
           static_cast<unsigned char>(s[i + 1]) >= 0xa0 && static_cast<unsigned char>(s[i + 1]) <= 0xbf &&
           (static_cast<unsigned char>(s[i + 2]) & 0xc0) == 0x80;
}

char32_t next_code_point_or_surrogate(std::string_view s, std::size_t& i)
{
    if (!is_surrogate_at(s, i))
        return next_code_point(s, i);
    // ED contributes the fixed 0xD, the other two bytes six bits each: ED A0 80 gives 0xD800.
    const char32_t cp = 0xd000 | char32_t(static_cast<unsigned char>(s[i + 1]) & 0x3f) << 6 |
                        char32_t(static_cast<unsigned char>(s[i + 2]) & 0x3f);
    i += 3;
    return cp;
}

// No check is made here; a surrogate gets its three-byte form, the form
// next_code_point_or_surrogate reads back.
void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xc0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3f));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}

// The escape repr() writes for a code point that is not printable; false,
// writing nothing, for a printable one.
static bool append_escape(std::string& out, char32_t cp)
{
    if (cp == '\t') {
        out += "\\t";
    } else if (cp == '\n') {
        out += "\\n";
    } else if (cp == '\r') {
        out += "\\r";
    } else if (cp < 0x20 || cp == 0x7f) {
        out += "\\x";
        append_hex(out, cp, 2);
    } else if (cp < 0x7f || printable(cp)) {
        return false;
    } else if (cp < 0x100) {
        out += "\\x";
        append_hex(out, cp, 2);
    } else if (cp < 0x10000) {
        out += "\\u";
        append_hex(out, cp, 4);
    } else {
        out += "\\U";
        append_hex(out, cp, 8);
    }
    return true;
}

// A long text's repr goes out in pieces of about this size when flush is given.
constexpr std::size_t kPiece = std::size_t{1} << 16;

static void append_text_repr(std::string& out, std::string_view s, const std::function<void()>* flush = nullptr)
{
    bool has_single = s.find('\'') != std::string_view::npos;
    bool has_double = s.find('"') != std::string_view::npos;
    // Double quotes are chosen only when the text holds single quotes and no double quotes, as
    // Python does: it's gives "it's".
    char quote = has_single && !has_double ? '"' : '\'';
    out += quote;
    for (std::size_t i = 0; i < s.size();) {
        // Flushing before each character keeps every piece ending at a character's end; a piece
        // may exceed kPiece by one character's output.
        if (flush && out.size() >= kPiece)
            (*flush)();
        char32_t cp = next_code_point_or_surrogate(s, i);
        // Only the chosen quote and backslash are backslashed; the other quote goes through as is.
        if (cp == char32_t(quote) || cp == '\\') {
            out += '\\';
            out += char(cp);
        } else if (!append_escape(out, cp)) {
            append_utf8(out, cp);
        }
    }
    out += quote;
}

// shown_text's text appended to out, handed on by flush (when given) in
// pieces of about kPiece bytes, each ending at a character's end.
static void append_shown(std::string& out, std::string_view s, const std::function<void()>* flush = nullptr)
{
    while (!s.empty()) {
        // The valid prefix before the first bad byte is decoded, the bad byte written as \xNN, and
        // the loop resumes just after it, so next_code_point never meets an invalid byte here.
        const std::size_t bad = invalid_utf8_at(s);
        const std::string_view sound = s.substr(0, bad);
        for (std::size_t i = 0; i < sound.size();) {
            if (flush && out.size() >= kPiece)
                (*flush)();
            const char32_t cp = next_code_point(sound, i);
            // Unlike append_text_repr, quotes and backslashes are not escaped.
            if (!append_escape(out, cp))
                append_utf8(out, cp);
        }
        if (bad == std::string_view::npos)
            break;
        out += "\\x";
        append_hex(out, static_cast<unsigned char>(s[bad]), 2);
        s.remove_prefix(bad + 1);
    }
}

std::string shown_text(std::string_view s)
{
    std::string out;
    append_shown(out, s);
    return out;
}

void shown_text_pieces(std::string_view s, const std::function<void(std::string_view)>& put)
{
    std::string piece;
    // Each flush hands the piece to put and empties it; the remainder goes after the walk, and
    // empty input never calls put.
    const std::function<void()> flush = [&] {
        put(piece);
        piece.clear();
    };
    append_shown(piece, s, &flush);
    if (!piece.empty())
        put(piece);
}

std::size_t shown_text_size(std::string_view s)
{
    std::size_t size = 0;
    std::string piece;
    // The same walk as shown_text, but each piece is only counted and dropped, so memory stays
    // near kPiece.
    const std::function<void()> count = [&] {
        size += piece.size();
        piece.clear();
    };
    append_shown(piece, s, &count);
    return size + piece.size();
}

std::size_t shown_size(char32_t cp)
{
    std::string out;
    // One code point's output is built in a scratch string just to measure it.
    if (!append_escape(out, cp))
        append_utf8(out, cp);
    return out.size();
}

std::size_t invalid_utf8_at(std::string_view s) {
    std::size_t i = 0;
    const auto* u = reinterpret_cast<const unsigned char*>(s.data());
    while (i < s.size()) {
        const unsigned char c = u[i];
        std::size_t len = 0;
        std::uint32_t cp = 0;
        // ASCII passes; each lead byte range fixes the length and the payload mask.
        if (c < 0x80) { ++i; continue; }
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        else return i;
        if (i + len > s.size()) return i;
        for (std::size_t k = 1; k < len; ++k) {
            if ((u[i + k] & 0xC0) != 0x80) return i;
            cp = (cp << 6) | (u[i + k] & 0x3F);
        }
        // Overlong three- and four-byte forms, surrogates and values above U+10FFFF are reported
        // like malformed bytes.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return i;
        i += len;
    }
    return std::string_view::npos;
}


std::string text_repr(std::string_view utf8)
{
    std::string out;
    // No flush is given, so the whole repr accumulates in out.
    append_text_repr(out, utf8);
    return out;
}

namespace {

class ReprWriter final : public BracketWriter {
public:
    explicit ReprWriter(std::string& out) : BracketWriter(out) {}
    // Hands what is written to put in pieces instead of keeping it all.
    ReprWriter(std::string& out, const std::function<void(std::string_view)>& put)
        : BracketWriter(out), flush_([this, &put] {
              // put is captured by reference and must outlive the writer, as it does in
              // py_repr_pieces.
              put(out_);
              out_.clear();
          }), piecewise_(&flush_)
    {
    }

    void finish()
    {
        // Sends what remains after the walk; without this the last piece would never reach put.
        if (piecewise_ && !out_.empty())
            flush_();
    }

    void end(bool object) override
    {
        close_level();
        out_ += object ? '}' : ']';
    }
    void key(const std::string& key) override
    {
        before_key();
        // Keys are strings here and get the same quoting as string values, followed by ": " as in
        // a Python dict.
        append_text_repr(out_, key, piecewise_);
        out_ += ": ";
    }
    void scalar(const nlohmann::ordered_json& v) override
    {
        before_value();
        using T = nlohmann::ordered_json::value_t;
        switch (v.type()) {
        case T::boolean:
            out_ += py_bool(v.get<bool>());
            break;
        case T::number_integer:
            out_ += std::to_string(v.get<std::int64_t>());
            break;
        case T::number_unsigned:
            out_ += std::to_string(v.get<std::uint64_t>());
            break;
        case T::number_float:
            append_float_repr(out_, v.get<double>());
            break;
        case T::string:
            append_text_repr(out_, v.get_ref<const std::string&>(), piecewise_);
            break;
        case T::binary:
            append_binary(v);
            break;
        // Null, and any type not listed, prints "None".
        default:
            out_ += "None";
        }
        // Besides the flushes inside long strings, a scalar flushes once the buffer has reached
        // kPiece.
        if (piecewise_ && out_.size() >= kPiece)
            flush_();
    }

private:
    void item_start(bool first) override
    {
        // Items after the first are separated by ", " as Python prints lists and dicts.
        if (!first)
            out_ += ", ";
    }

    void append_binary(const nlohmann::ordered_json& v)
    {
        const auto& bytes = v.get_binary();
        // A value is_json_big_integer accepts has its bytes written verbatim, in kPiece slices
        // with a flush after each when writing piecewise.
        if (is_json_big_integer(v)) {
            for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
                out_.append(bytes.begin() + long(at), bytes.begin() + long(std::min(bytes.size(), at + kPiece)));
                if (piecewise_)
                    flush_();
            }
            return;
        }
        // Other binary prints as a single-quoted bytes literal: quote and backslash backslashed,
        // printable ASCII as is, every other byte \xNN.
        out_ += "b'";
        for (std::uint8_t b : bytes) {
            if (b == '\'' || b == '\\') {
                out_ += '\\';
                out_ += char(b);
            } else if (b >= 0x20 && b < 0x7f) {
                out_ += char(b);
            } else {
                out_ += "\\x";
                append_hex(out_, b, 2);
            }
        }
        out_ += '\'';
    }

    std::function<void()> flush_;
    const std::function<void()>* piecewise_ = nullptr;
};

}  // namespace

void append_py_repr(std::string& out, const nlohmann::ordered_json& v)
{
    // No put is given, so piecewise_ stays null and everything accumulates in out.
    ReprWriter writer(out);
    walk_json(v, writer);
}

void py_repr_pieces(const nlohmann::ordered_json& value, const std::function<void(std::string_view)>& put)
{
    std::string piece;
    ReprWriter writer(piece, put);
    walk_json(value, writer);
    writer.finish();
}

std::string py_repr(const nlohmann::ordered_json& value)
{
    std::string out;
    append_py_repr(out, value);
    return out;
}

std::size_t code_point_count(std::string_view utf8)
{
    std::size_t n = 0;
    // Each next_code_point call consumes at least one byte, so the loop ends, and a stray byte
    // counts once.
    for (std::size_t i = 0; i < utf8.size(); ++n)
        next_code_point(utf8, i);
    return n;
}

std::string first_code_points(std::string_view utf8, std::size_t n)
{
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < utf8.size(); ++k)
        next_code_point(utf8, i);
    // The prefix ends at the byte where the n-th code point ends; n of 0 gives an empty string.
    return std::string(utf8.substr(0, i));
}

int code_point_count(const QString& text)
{
    int n = 0;
    // A valid pair is stepped over as one code point; a lone surrogate counts as one on its own.
    for (int i = 0; i < text.size(); ++i, ++n)
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    return n;
}

QString first_code_points(const QString& text, int n)
{
    int i = 0;
    // i moves past both halves of a pair, so left(i) never splits one.
    for (int k = 0; k < n && i < text.size(); ++k, ++i)
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    return text.left(i);
}

}  // namespace base_kit
