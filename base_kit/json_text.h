#pragma once
// JSON text as Python's json module writes and reads it, over ordered_json.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace base_kit {

struct JsonStyle {
    // Spaces per level; no value writes one line (json.dumps's indent=None).
    std::optional<int> indent;
    // Between items; unset means ", " on one line and "," with indent, as json.dumps.
    std::optional<std::string> item_separator;
    std::string key_separator = ": ";
    // true: every non-ASCII character as \uXXXX (surrogate pairs beyond the BMP).
    bool ensure_ascii = false;
    // false: NaN and infinities throw ValueError instead of writing NaN/Infinity.
    bool allow_nan = true;
    // true: text for PostgreSQL's json/jsonb, which refuse NaN and Infinity. NaN is written
    // as null, an infinity as +-10**309 with a fraction: a float beyond the double range,
    // which the server keeps and which reads back as +-Infinity.
    bool for_server = false;
    // Levels past this one are written without line breaks, so that deep
    // nesting costs no indentation that grows with the square of its depth.
    int indented_levels = 64;
};

// ordered_json's integers stop at 64 bits. A longer integer (a Python int) keeps its exact
// decimal text ("-123…", no leading zeros) in a binary value of this subtype; the reader
// makes it, and the writer and py_repr write it as the integer.
inline constexpr std::uint8_t json_big_integer_subtype = 0xB1;

// The reader builds a tree of at most this many levels, so that ordered_json's
// own copies and comparisons stay shallow. A non-empty list or object below it
// is kept as its JSON text, as read, in a binary value of this subtype; the
// writer and py_repr read it back. A repeated key in it stays repeated.
inline constexpr int json_tree_depth = 1000;
inline constexpr std::uint8_t json_deep_subtype = 0xB2;
bool is_json_deep(const nlohmann::ordered_json& value);
// The kept text of such a value.
std::string_view json_deep_text(const nlohmann::ordered_json& value);

// The integer of decimal text (optional '-', digits, no leading zeros): a 64-bit integer
// when it fits, else a big integer.
nlohmann::ordered_json json_integer(std::string_view digits);
bool is_json_big_integer(const nlohmann::ordered_json& value);
// An integer of any length (not a boolean).
bool is_json_integer(const nlohmann::ordered_json& value);
// The decimal text of an integer of any length; throws TypeError for other kinds.
std::string json_integer_text(const nlohmann::ordered_json& value);

// json.dumps(value, ...). Floats as Python's repr (3.0, 1e+16), integers with all their digits.
std::string json_dumps(const nlohmann::ordered_json& value, const JsonStyle& style = {});
// Appends to out, for writers that reuse one buffer per row.
void json_dump_append(std::string& out, const nlohmann::ordered_json& value, const JsonStyle& style = {});

class JsonEvents;

// json_dumps's text of a document too large to hold as one tree, appended to out
// piece by piece (the caller may empty out between pieces). The caller keeps
// its own place, so it can go back to an earlier one: `level` is the nesting
// level a piece stands at, the whole document's value being at level 0 and the
// items of a list or object at level n at level n + 1.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out, const JsonStyle& style = {});
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    // The bracket that opens a list or an object.
    void open(bool object);
    // What goes before an item of a list or a key of an object, its items at `level`.
    void item(int level, bool first);
    // A key and the key separator; its value follows.
    void key(std::string_view key);
    // The bracket that closes a list or an object whose items stand at `level`.
    void close(bool object, int level, bool had_items);

    // A whole value standing at level.
    void value(const nlohmann::ordered_json& value, int level);
    // Scalars from their parts, without a tree.
    void null();
    void boolean(bool b);
    void integer(std::int64_t i);
    void number(double x);
    void string(std::string_view s);
    // Receives the events of one value standing at level (a JSON text read
    // with read_json_events), written as they come; valid until events() is
    // called again.
    JsonEvents& events(int level);

private:
    struct Parts;
    std::string& out_;
    std::unique_ptr<Parts> parts_;
};

// json.loads(text), with no limit on nesting: key order kept (a repeated key keeps its
// first place and the last value), UTF-8 byte-order mark skipped, NaN/Infinity/-Infinity
// accepted, integers exact however long, a float beyond the double range +-inf or +-0.0 as
// Python's float(); throws ValueError with Python's message, e.g. "Expecting value: line 1
// column 1 (char 0)". A lone surrogate escape keeps its code point in the three-byte form
// that is not UTF-8 (as Python keeps it in its str): a server refuses it instead of
// storing another character; the writer and py_repr show it as the escape.
nlohmann::ordered_json json_loads(std::string_view text);

}  // namespace base_kit
