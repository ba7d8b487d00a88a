#pragma once
// Text forms of the dynamic language (Python 3) that the system prints and writes.
#include <QString>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace base_kit {

// repr(float): shortest round-trip digits, "1.0", "1e-05", "1e+16", "nan", "-inf".
std::string float_repr(double x);
// Appends float_repr(x) to out without a temporary string.
void append_float_repr(std::string& out, double x);
// The same rules with a float's own shortest digits: 1.0000001 for 1+2^-23, 1e-07.
void append_float32_repr(std::string& out, float x);

// "%.<precision>g" % x, e.g. format_g(0.1 + 0.2) == "0.3"; non-finite as "nan", "inf".
std::string format_g(double x, int precision = 6);
// "%.<decimals>f" % x, rounded half to even on the exact binary value like Python.
std::string format_fixed(double x, int decimals);

// round(x, ndigits) as CPython: half to even on the exact decimal value, so
// round(2.675, 2) == 2.67; ndigits may be negative. Throws ValueError on overflow.
double py_round(double x, int ndigits);

// Inserts "," every three digits into the leading integer digits of a number text
// ("-1234567.5" -> "-1,234,567.5"); texts without leading digits are returned unchanged.
std::string group_digits(std::string_view number_text);
// f"{v:,}"
std::string group_int(long long v);
// f"{x:,.<decimals>f}"
std::string group_fixed(double x, int decimals);

inline const char* py_bool(bool b) { return b ? "True" : "False"; }
inline constexpr const char* py_none = "None";

// Position of the first byte that breaks strict UTF-8 (overlong forms and
// surrogates included), or npos.
std::size_t invalid_utf8_at(std::string_view s);

// repr(str) of a UTF-8 text: quote choice, \\ \n \r \t, \xNN \uNNNN \UNNNNNNNN for
// non-printables; invalid UTF-8 bytes are shown as U+FFFD.
std::string text_repr(std::string_view utf8);

// A text from outside as it goes into a line of the program's own output:
// printable characters as they are (backslashes and quotes too), the others
// escaped as text_repr escapes them (\n, \x1b, \u2028), each byte that
// breaks UTF-8 as \xNN. No text shown this way can start a line.
std::string shown_text(std::string_view utf8);
// The same handed to put in pieces of about 64 KiB, each ending at a character's end.
void shown_text_pieces(std::string_view utf8, const std::function<void(std::string_view)>& put);
// The bytes one code point takes in shown_text and in repr(): its UTF-8 form
// when printable, else its escape.
std::size_t shown_size(char32_t cp);
// The bytes shown_text writes for a text, counted by shown_text's own walk
// without holding its result.
std::size_t shown_text_size(std::string_view utf8);

// repr() of the Python object equivalent to a JSON value: None, True, 1, 2.5,
// 'x', [1, 'a'], {'k': None} (key order kept).
std::string py_repr(const nlohmann::ordered_json& value);
void append_py_repr(std::string& out, const nlohmann::ordered_json& value);
// The same handed to put in pieces of about 64 KiB, so that printing a value
// takes no copy of its whole text.
void py_repr_pieces(const nlohmann::ordered_json& value, const std::function<void(std::string_view)>& put);

// Code points of UTF-8 text (a stray byte counts as one).
std::size_t code_point_count(std::string_view utf8);
// The first n code points, never cutting a multi-byte sequence.
std::string first_code_points(std::string_view utf8, std::size_t n);
// Code points of UTF-16 text (a surrogate pair counts as one).
int code_point_count(const QString& text);
// The first n code points, never splitting a surrogate pair.
QString first_code_points(const QString& text, int n);

// Decodes one code point at s[i], advancing i; invalid bytes give U+FFFD and advance one.
char32_t next_code_point(std::string_view s, std::size_t& i);
// As next_code_point, but a surrogate in its three-byte form (json_loads keeps a lone
// surrogate escape so) gives that surrogate.
char32_t next_code_point_or_surrogate(std::string_view s, std::size_t& i);
// True when such a surrogate starts at s[i].
bool is_surrogate_at(std::string_view s, std::size_t i);
// Appends the UTF-8 form of one code point (a surrogate in the three-byte form).
void append_utf8(std::string& out, char32_t cp);

}  // namespace base_kit
