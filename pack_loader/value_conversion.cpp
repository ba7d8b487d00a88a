/*
 * Converts one document value to the kind a PostgreSQL column type name holds.
 * convert_value_by_type first turns null and the null marker strings into null. It then picks a
 * converter by type name: whole-number names go to to_int, floating names to to_float, "boolean"
 * to to_bool, and anything else becomes text. The text parsers take surrounding whitespace, an
 * optional sign and underscores only between digits. Bad input gives null instead of throwing; the
 * one exception is an infinite float for a whole-number type.
 */
#include "value_conversion.h"

#include "errors.h"
#include "json_text.h"
#include "py_values.h"

#include <QString>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <optional>

namespace pack_loader {
namespace {

// A non-string value matches no name, so a column_type that is not a string falls through every
// type list to the text case.
bool one_of(const Json& v, std::initializer_list<const char*> names) {
    if (!v.is_string()) return false;
    for (const char* n : names)
        if (v.get_ref<const std::string&>() == n) return true;
    return false;
}

// Trims the C whitespace set from both ends; empty or all-whitespace input gives "", e.g. " 12\n"
// gives "12".
std::string strip(const std::string& s) {
    const char* ws = " \t\n\v\f\r";
    const std::size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between them, underscores removed; nullopt
// when the text breaks that rule.
std::optional<std::string> digits_without_underscores(const std::string& s, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (s[i] == '_') {
            // Short-circuiting keeps s[i-1] and s[i+1] inside [from, to). So "1_000" gives "1000",
            // while "_1", "1_" and "1__0" all fail.
            if (i == from || i + 1 >= to || !is_digit(s[i - 1]) || !is_digit(s[i + 1])) return std::nullopt;
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

// Any non-digit left after the sign, including inner spaces as in "1 2", makes the result null
// rather than throwing.
Json text_to_int(const std::string& text) {
    const std::string s = strip(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const auto digits = digits_without_underscores(s, i, s.size());
    // A lone sign or empty text has no digits and gives null.
    if (!digits || digits->empty()) return nullptr;
    for (char c : *digits)
        if (!is_digit(c)) return nullptr;
    // Leading zeros are dropped but one digit is always kept: "007" gives first=2 and "7"; "000"
    // finds no non-zero, so first=min(npos,2)=2 and "0".
    const std::size_t first = std::min(digits->find_first_not_of('0'), digits->size() - 1);
    // A minus sign is only added when the number is not zero, so "-0" gives "0".
    return base_kit::json_integer((negative && (*digits)[first] != '0' ? "-" : "") + digits->substr(first));
}

Json text_to_float(const std::string& text) {
    const std::string s = strip(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const QString word = QString::fromStdString(s.substr(i)).toLower();
    // The match is case-insensitive and taken after the sign, so "-Infinity" gives negative
    // infinity; "nan" ignores the sign.
    if (word == "inf" || word == "infinity") return Json(negative ? -HUGE_VAL : HUGE_VAL);
    if (word == "nan") return Json(std::nan(""));
    // Mantissa digits, an optional point, an optional exponent; underscores
    // only between digits.
    std::string clean;
    std::size_t j = i;
    bool seen_digit = false;
    // An empty run is accepted, so ".5" and "5." parse; a misplaced underscore fails the whole
    // parse.
    const auto take_digits = [&]() -> bool {
        const std::size_t start = j;
        while (j < s.size() && (is_digit(s[j]) || s[j] == '_')) ++j;
        if (j == start) return true;
        const auto d = digits_without_underscores(s, start, j);
        if (!d) return false;
        clean += *d;
        seen_digit = true;
        return true;
    };
    if (!take_digits()) return nullptr;
    if (j < s.size() && s[j] == '.') {
        clean.push_back('.');
        ++j;
        if (!take_digits()) return nullptr;
    }
    // At least one mantissa digit is required, so "." and "" alone give null.
    if (!seen_digit) return nullptr;
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        clean.push_back('e');
        ++j;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) clean.push_back(s[j++]);
        // The exponent must have its own digits: "1e" and "1e+" give null.
        seen_digit = false;
        if (!take_digits() || !seen_digit) return nullptr;
    }
    // Trailing text such as "1.5x" gives null.
    if (j != s.size()) return nullptr;
    // The "C" locale makes '.' the decimal point whatever the process locale is; it is created
    // once and reused.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    const double v = strtod_l(clean.c_str(), nullptr, c_locale);
    // clean never holds the leading sign, so the sign is applied here after parsing.
    return Json(negative ? -v : v);
}

// Booleans become 1 or 0 and integers pass through. NaN gives null and infinity throws. Strings
// are parsed as text, and arrays or objects give null.
Json to_int(const Json& v) {
    if (v.is_boolean()) return Json(v.get<bool>() ? 1 : 0);
    if (base_kit::is_json_integer(v)) return v;
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isinf(d)) throw base_kit::ValueError("cannot convert float infinity to integer");
        if (std::isnan(d)) return nullptr;
        return py_int(d);
    }
    if (v.is_string()) return text_to_int(v.get<std::string>());
    return nullptr;
}

Json to_float(const Json& v) {
    if (v.is_boolean()) return Json(v.get<bool>() ? 1.0 : 0.0);
    if (v.is_number() || base_kit::is_json_big_integer(v)) return Json(py_float(v));
    if (v.is_string()) return text_to_float(v.get<std::string>());
    return nullptr;
}

// Non-booleans are rendered with py_str and lowercased before matching, so "Yes" gives true, "N"
// gives false and "2" gives null.
Json to_bool(const Json& v) {
    if (v.is_boolean()) return v;
    const QString text = QString::fromStdString(py_str(v)).toLower();
    for (const char* t : {"true", "t", "1", "yes", "y"})
        if (text == t) return true;
    for (const char* f : {"false", "f", "0", "no", "n"})
        if (text == f) return false;
    return nullptr;
}

}  // namespace

Json convert_value_by_type(const Json& value, const Json& column_type) {
    // The null markers are checked before the type, so "" is null even for a text column.
    if (value.is_null() || one_of(value, {"NULL", "[null]", "null", ""})) return nullptr;
    if (one_of(column_type, {"integer", "int4", "bigint", "int8", "smallint", "int2"})) return to_int(value);
    if (one_of(column_type, {"real", "float4", "double precision", "float8", "numeric"})) return to_float(value);
    if (one_of(column_type, {"boolean"})) return to_bool(value);
    if (value.is_string()) return value;
    // Non-string values for other types are stored as their py_str text.
    return Json(py_str(value));
}

}  // namespace pack_loader
