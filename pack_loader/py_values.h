#pragma once
// Parsed JSON values handled with the dynamic language's value rules, as the
// package documents are read: truth, text form, membership, keyed lookup,
// addition and equality of numbers. Failures throw base_kit::Error with the
// dynamic language's wording.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pack_loader {

using Json = nlohmann::ordered_json;

// A non-empty list whose items stay in the document's text (the rows of a
// configuration table, read one at a time): a binary value of this subtype,
// a list to the rules here.
inline constexpr std::uint8_t kRowsSubtype = 0xB3;
bool is_rows_marker(const Json& value);

// False for null, false, 0, 0.0, "", [] and {}.
bool py_truthy(const Json& value);
// str(): a text unchanged, everything else as its repr.
std::string py_str(const Json& value);
// str() as it goes into a printed line: control characters escaped
// (base_kit::shown_text), so that no value of a package can forge a line.
std::string shown_str(const Json& value);
// A part of a printed line: a text as it is, or a value as shown_str shows it.
struct Shown {
    Shown(const char* text) : text(text) {}
    Shown(const std::string& text) : text(text) {}
    Shown(const Json& value) : value(&value) {}
    std::string_view text;
    const Json* value = nullptr;
};
// Prints one line of parts, each value's text handed on piece by piece: a
// value of any size costs no copy of its whole text.
void print_shown(std::initializer_list<Shown> parts);
// "dict", "list", "str", "int", "float", "bool", "NoneType".
std::string py_type_name(const Json& value);
// `key in container`: a key of an object, an element of a list, a part of a
// text; throws for values that hold nothing.
bool py_contains(const Json& container, const std::string& key);
// container[key]: throws "'key'" for a missing key, a type error otherwise.
const Json& py_index(const Json& container, const std::string& key);
Json& py_index(Json& container, const std::string& key);
// container.get(key, fallback) of an object; throws for any other value.
Json py_get(const Json& container, const std::string& key, const Json& fallback);
// The same without a copy: the member itself, else fallback, which must
// outlive what is done with the result.
const Json& py_get_ref(const Json& container, const std::string& key, const Json& fallback);
// float(value) of a number or truth value: an integer too long for a double throws
// "int too large to convert to float"; other kinds throw a type error.
double py_float(const Json& value);
// int(finite): the exact integer of the truncated double, however long.
Json py_int(double finite);
// a + b for numbers and truth values (true counts 1): integers exactly however long,
// a float operand makes it a float sum; throws otherwise.
Json py_add(const Json& a, const Json& b);
// a == b with numbers (and truth values) compared by value.
bool py_equal(const Json& a, const Json& b);

}  // namespace pack_loader
