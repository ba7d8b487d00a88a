#pragma once
// JSON text as Python's json module writes and reads it, over ordered_json.
#include <nlohmann/json.hpp>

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
};

// json.dumps(value, ...). Floats as Python's repr (3.0, 1e+16), integers as integers.
std::string json_dumps(const nlohmann::ordered_json& value, const JsonStyle& style = {});
// Appends to out, for writers that reuse one buffer per row.
void json_dump_append(std::string& out, const nlohmann::ordered_json& value, const JsonStyle& style = {});

// json.loads(text): key order kept (a repeated key keeps its first place and the last
// value), UTF-8 byte-order mark skipped, NaN/Infinity/-Infinity accepted; throws
// ValueError with Python's message, e.g. "Expecting value: line 1 column 1 (char 0)".
nlohmann::ordered_json json_loads(std::string_view text);

}  // namespace base_kit
