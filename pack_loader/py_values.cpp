/*
 * Gives Json values their Python meaning: truthiness, type names, str(), float(), the in test,
 * subscription, dict.get, + and ==. Failures raise base_kit errors worded as Python's. Integers
 * too long for 64 bits are Json big integers handled as decimal text: sums use digit-by-digit
 * arithmetic on the magnitudes, and equality compares digit strings, so neither one rounds.
 * print_shown writes literal text and values to the console in pieces, escaping them through
 * shown_text or repr.
 */
#include "py_values.h"

#include "console.h"
#include "errors.h"
#include "json_text.h"
#include "py_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace pack_loader {
namespace {

using base_kit::is_json_big_integer;

// A bool counts as a number, as Python's bool is an int.
bool is_numeric(const Json& v) { return v.is_number() || v.is_boolean() || is_json_big_integer(v); }
// Only for a bool or an integer that fits int64; py_add makes sure of this before calling it.
std::int64_t as_int(const Json& v) { return v.is_boolean() ? (v.get<bool>() ? 1 : 0) : v.get<std::int64_t>(); }

// int == float as Python compares them: exactly.
bool big_equals(const Json& big, const Json& other) {
    const std::string digits = base_kit::json_integer_text(big);
    if (base_kit::is_json_integer(other)) return base_kit::json_integer_text(other) == digits;
    if (!other.is_number_float()) return false;
    const double d = other.get<double>();
    // A float matches only when it is finite and whole, by the exact digits of its value: 1e20
    // gives "100000000000000000000".
    return std::isfinite(d) && d == std::trunc(d) && base_kit::json_integer_text(py_int(d)) == digits;
}

// The decimal text of an integer of any length or a truth value.
std::string int_text(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
    return base_kit::json_integer_text(v);
}

// Decimal digits of a magnitude, no leading zeros ("0" for zero).
int compare_digits(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Without leading zeros, texts of the same length order by their characters as by their value.
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::string add_digits(const std::string& a, const std::string& b) {
    std::string out;
    out.reserve(std::max(a.size(), b.size()) + 1);
    int carry = 0;
    // Adds from the last digit and goes on while a carry is left: "95" + "7" gives 2 carry 1, then
    // 0 carry 1, then 1, reversed to "102".
    for (std::size_t i = 0; i < a.size() || i < b.size() || carry; ++i) {
        const int d = carry + (i < a.size() ? a[a.size() - 1 - i] - '0' : 0) + (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
        out += char('0' + d % 10);
        carry = d / 10;
    }
    return std::string(out.rbegin(), out.rend());
}

// a - b for a >= b.
std::string subtract_digits(const std::string& a, const std::string& b) {
    std::string out;
    out.reserve(a.size());
    int borrow = 0;
    // Subtracts from the last digit with a borrow; zeros at the end of the reversed text are
    // leading zeros, stripped down to one: "100" - "99" gives "1".
    for (std::size_t i = 0; i < a.size(); ++i) {
        int d = (a[a.size() - 1 - i] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
        borrow = d < 0;
        out += char('0' + (d + 10) % 10);
    }
    while (out.size() > 1 && out.back() == '0') out.pop_back();
    return std::string(out.rbegin(), out.rend());
}

// x + y of integer texts of any length, as Python's int.
std::string integer_sum(const std::string& x, const std::string& y) {
    // x and y must be non-empty, with at most one leading "-".
    const bool nx = x[0] == '-', ny = y[0] == '-';
    const std::string mx = x.substr(nx), my = y.substr(ny);
    if (nx == ny) return (nx ? "-" : "") + add_digits(mx, my);
    const int c = compare_digits(mx, my);
    // Equal magnitudes of opposite sign give "0", never "-0".
    if (c == 0) return "0";
    // The sign is that of the larger magnitude: "-5" + "3" gives "-2".
    return c > 0 ? (nx ? "-" : "") + subtract_digits(mx, my) : (ny ? "-" : "") + subtract_digits(my, mx);
}

}  // namespace

Json py_int(double finite) {
    char buf[400];
    // Truncates toward zero like Python's int(). Adding 0.0 turns -0.0 into 0.0, so -0.5 gives "0"
    // rather than "-0". Fixed notation prints every integer digit, and the largest finite double
    // has 309 of them, which fits the buffer.
    const auto r = std::to_chars(buf, buf + sizeof buf, std::trunc(finite) + 0.0, std::chars_format::fixed, 0);
    return base_kit::json_integer(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

double py_float(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (is_json_big_integer(v)) {
        const std::string digits = base_kit::json_integer_text(v);
        double d = 0;
        // A value beyond double's range makes from_chars fail, which is raised with Python's
        // overflow text.
        if (std::from_chars(digits.data(), digits.data() + digits.size(), d).ec != std::errc())
            throw base_kit::Error("int too large to convert to float");
        return d;
    }
    if (v.is_number()) return v.get<double>();
    throw base_kit::TypeError("float() argument must be a string or a real number, not '" + py_type_name(v) + "'");
}

bool is_rows_marker(const Json& v) {
    // A binary value carrying the rows subtype; py_type_name calls it "list".
    return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kRowsSubtype;
}

bool py_truthy(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    // Every other type, binary values among them, is true.
    default: return true;
    }
}

std::string py_str(const Json& v) {
    // Like Python's str(): a string is its own text, anything else its repr.
    if (v.is_string()) return v.get<std::string>();
    return base_kit::py_repr(v);
}

std::string shown_str(const Json& value) { return base_kit::shown_text(py_str(value)); }

// A repr is shown as it is: it escapes whatever shown_text would.
void print_shown(std::initializer_list<Shown> parts) {
    base_kit::console_line_pieces([&](const auto& put) {
        for (const Shown& part : parts) {
            // Literal text goes out as it is; string values go through shown_text, other values
            // out as their repr.
            if (!part.value)
                put(part.text);
            else if (part.value->is_string())
                base_kit::shown_text_pieces(part.value->get_ref<const std::string&>(), put);
            else
                base_kit::py_repr_pieces(*part.value, put);
        }
    });
}

std::string py_type_name(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "str";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "dict";
    // Big integers are "int", the rows marker is "list", anything else is "object".
    default: return is_json_big_integer(v) ? "int" : is_rows_marker(v) ? "list" : "object";
    }
}

bool py_contains(const Json& container, const std::string& key) {
    if (container.is_object()) return container.contains(key);
    // Only string items can match: a list holding the number 1 does not contain "1".
    if (container.is_array()) {
        for (const Json& item : container)
            if (item.is_string() && item.get_ref<const std::string&>() == key) return true;
        return false;
    }
    // A substring test, so an empty key is always found, as in Python.
    if (container.is_string())
        return container.get_ref<const std::string&>().find(key) != std::string::npos;
    throw base_kit::Error("argument of type '" + py_type_name(container) + "' is not iterable");
}

const Json& py_index(const Json& container, const std::string& key) {
    if (container.is_object()) {
        const auto it = container.find(key);
        // The text of Python's KeyError: the key in quotes.
        if (it == container.end()) throw base_kit::Error("'" + key + "'");
        return *it;
    }
    if (container.is_array())
        throw base_kit::Error("list indices must be integers or slices, not str");
    if (container.is_string()) throw base_kit::Error("string indices must be integers");
    throw base_kit::Error("'" + py_type_name(container) + "' object is not subscriptable");
}

Json& py_index(Json& container, const std::string& key) {
    return const_cast<Json&>(py_index(static_cast<const Json&>(container), key));
}

Json py_get(const Json& container, const std::string& key, const Json& fallback) {
    return py_get_ref(container, key, fallback);
}

const Json& py_get_ref(const Json& container, const std::string& key, const Json& fallback) {
    if (!container.is_object())
        throw base_kit::Error("'" + py_type_name(container) + "' object has no attribute 'get'");
    const auto it = container.find(key);
    // When the key is missing, this is a reference to fallback, so fallback must outlive its use;
    // py_get returns a copy instead.
    return it == container.end() ? fallback : *it;
}

Json py_add(const Json& a, const Json& b) {
    if (!is_numeric(a) || !is_numeric(b))
        throw base_kit::Error("unsupported operand type(s) for +: '" + py_type_name(a) + "' and '" +
                              py_type_name(b) + "'");
    if (a.is_number_float() || b.is_number_float()) return Json(py_float(a) + py_float(b));
    // Integers add exactly, however long, as Python's int: 64-bit sums wrap.
    std::int64_t sum = 0;
    // The int64 path is taken only for plain signed integers and bools whose sum does not
    // overflow. Anything else goes through decimal text: 9223372036854775807 + 1 gives the big
    // integer 9223372036854775808.
    if (!is_json_big_integer(a) && !is_json_big_integer(b) && !a.is_number_unsigned() && !b.is_number_unsigned() &&
        !__builtin_add_overflow(as_int(a), as_int(b), &sum))
        return Json(sum);
    return base_kit::json_integer(integer_sum(int_text(a), int_text(b)));
}

bool py_equal(const Json& a, const Json& b) {
    if (is_numeric(a) && is_numeric(b)) {
        // Big integers are handled first, so they are compared by exact digits and not through
        // py_float.
        if (is_json_big_integer(a)) return big_equals(a, b);
        if (is_json_big_integer(b)) return big_equals(b, a);
        if (a.is_number_float() || b.is_number_float()) return py_float(a) == py_float(b);
        // By value: an unsigned 64-bit integer read as signed would equal a negative one.
        return int_text(a) == int_text(b);
    }
    // Values that are not both numbers compare by the Json's own equality.
    return a == b;
}

}  // namespace pack_loader
