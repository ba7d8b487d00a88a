/*
 * Turns PostgreSQL values in text form into display strings, chosen by type identifier.
 * format_value handles NULL, booleans, reals, dates and times, and JSON directly. For a known
 * array type it parses the brace text into a bracketed, Python-like list; append_element formats
 * each element and goes back to format_value for elements that are neither text nor JSON. Both
 * format_rows overloads apply format_value to each cell, one from prepared Value rows and one from
 * a libpq result. Text the parsers cannot read whole is returned as the server wrote it.
 */
#include "data_formatter.h"

#include "base_kit/json_text.h"
#include "base_kit/py_text.h"

#include <cctype>
#include <charconv>

namespace {

// Type identifiers of the built-in types whose display differs from the server's text.
enum : Oid {
    BOOL = 16, CHAR = 18, NAME = 19, INT8 = 20, INT2 = 21, INT4 = 23, TEXT = 25, OID = 26,
    JSON = 114, CIDR = 650, FLOAT4 = 700, FLOAT8 = 701, MACADDR = 829, INET = 869,
    BPCHAR = 1042, VARCHAR = 1043, DATE = 1082, TIME = 1083, TIMESTAMP = 1114,
    TIMESTAMPTZ = 1184, TIMETZ = 1266, NUMERIC = 1700, UUID = 2950, JSONB = 3802,
};

// Maps an array type's identifier to its element type from the enum. 0 means the type is not a
// listed array, and format_value then applies no array handling.
Oid array_element(Oid type)
{
    switch (type) {
    case 1000: return BOOL;
    case 1002: return CHAR;
    case 1003: return NAME;
    case 1005: return INT2;
    case 1007: return INT4;
    case 1016: return INT8;
    case 1028: return OID;
    case 1009: return TEXT;
    case 1014: return BPCHAR;
    case 1015: return VARCHAR;
    case 1021: return FLOAT4;
    case 1022: return FLOAT8;
    case 1231: return NUMERIC;
    case 1182: return DATE;
    case 1183: return TIME;
    case 1270: return TIMETZ;
    case 1115: return TIMESTAMP;
    case 1185: return TIMESTAMPTZ;
    case 2951: return UUID;
    case 1041: return INET;
    case 651: return CIDR;
    case 1040: return MACADDR;
    case 199: return JSON;
    case 3807: return JSONB;
    default: return 0;
    }
}

// Array elements of these types are shown quoted, through text_repr.
bool is_text_kind(Oid type)
{
    return type == TEXT || type == VARCHAR || type == BPCHAR || type == NAME || type == CHAR ||
           type == MACADDR;
}

std::string real_text(std::string_view text)
{
    double value = 0.0;
    // The whole text must parse as a number. A partial parse such as 12abc, or a failed one,
    // returns the text unchanged.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::string(text);
    return base_kit::float_repr(value);
}

// "2024-05-06 07:08:09.5+08" -> "2024-05-06 07:08:09"; other forms (infinity,
// years beyond four digits, BC) stay as the server wrote them.
std::string date_time_text(std::string_view text)
{
    // The fixed positions check a date-and-time shape. The BC check is needed because a BC
    // timestamp has the same shape and cutting it at 19 characters would drop its era.
    const bool ordinary = text.size() >= 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ' &&
                          text[13] == ':' && text[16] == ':' &&
                          text.find(" BC") == std::string_view::npos;
    return std::string(ordinary ? text.substr(0, 19) : text);
}

// "07:08:09.5+05" -> "07:08:09.500000+05:00": six fraction digits when there is
// a fraction, the offset as hours and minutes.
std::string time_text(std::string_view text)
{
    if (text.size() < 8 || text[2] != ':' || text[5] != ':')
        return std::string(text);
    std::string out(text.substr(0, 8));
    std::size_t i = 8;
    if (i < text.size() && text[i] == '.') {
        std::string digits;
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
            digits += text[i];
        // A fraction of only zeros is dropped, so 07:08:09.000 gives 07:08:09. A longer fraction
        // is cut to six digits, so .1234567 keeps 123456.
        if (digits.find_first_not_of('0') != std::string::npos) {
            digits.resize(6, '0');
            out += '.' + digits;
        }
    }
    if (i < text.size()) {
        std::string_view offset = text.substr(i);
        out += offset;
        // Only a three-character offset such as +05 gets minutes added; +05:30 is kept as written.
        if (offset.size() == 3)
            out += ":00";
    }
    return out;
}

std::string json_text(std::string_view text)
{
    nlohmann::ordered_json value;
    try {
        value = base_kit::json_loads(text);
    } catch (const std::exception&) {
        // Text that is not valid JSON is shown as written.
        return std::string(text);
    }
    // A JSON null shows as [null], the same as a SQL NULL.
    if (value.is_null())
        return "[null]";
    // Objects are dumped compactly, with no spaces after the separators.
    if (value.is_object()) {
        base_kit::JsonStyle compact;
        compact.item_separator = ",";
        compact.key_separator = ":";
        return base_kit::json_dumps(value, compact);
    }
    // A JSON string shows without its quotes, so "abc" becomes abc.
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    return base_kit::py_repr(value);  // numbers and arrays: [1, 'a', None]
}

// An element of an array as it appears inside the bracketed list.
void append_element(std::string& out, const std::optional<std::string>& element, Oid type)
{
    if (!element) {
        out += base_kit::py_none;
    } else if (is_text_kind(type)) {
        out += base_kit::text_repr(*element);
    } else if (type == BOOL) {
        out += base_kit::py_bool(*element == "t");
    } else if (type == JSON || type == JSONB) {
        // JSON elements are shown as Python-like values; one that fails to parse falls back to
        // quoted text.
        try {
            base_kit::append_py_repr(out, base_kit::json_loads(*element));
        } catch (const std::exception&) {
            out += base_kit::text_repr(*element);
        }
    } else {
        // Other elements reuse the scalar rules with the element type, so a float or timestamp
        // element looks as it would in its own column.
        out += PostgreSQLDataFormatter::format_value({std::string_view(*element), type});
    }
}

// Reads one brace level of an array text such as {1,"a b",NULL,{2,3}} at
// text[pos] and appends it as a bracketed list.
bool append_array(std::string& out, std::string_view text, std::size_t& pos, Oid type)
{
    // For an int4 array, {1,{2,3}} gives [1, [2, 3]]: each opening brace recurses with the same
    // element type, and a comma and space go before every element after the first at its level. A
    // missing closing brace or quote returns false, and the caller then shows the raw text.
    if (pos >= text.size() || text[pos] != '{')
        return false;
    ++pos;
    out += '[';
    bool first = true;
    while (pos < text.size()) {
        char c = text[pos];
        if (c == '}') {
            ++pos;
            out += ']';
            return true;
        }
        // Commas and whitespace between elements are skipped, so separators are rebuilt rather
        // than copied.
        if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
            ++pos;
            continue;
        }
        if (!first)
            out += ", ";
        first = false;
        if (c == '{') {
            if (!append_array(out, text, pos, type))
                return false;
            continue;
        }
        std::optional<std::string> element;
        if (c == '"') {
            std::string value;
            for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
                // A backslash takes the next character literally, so an escaped quote inside
                // quotes does not end the element.
                if (text[pos] == '\\' && pos + 1 < text.size())
                    ++pos;
                value += text[pos];
            }
            if (pos >= text.size())
                return false;
            ++pos;
            element = std::move(value);
        } else {
            std::size_t end = text.find_first_of(",}", pos);
            if (end == std::string_view::npos)
                return false;
            std::string value(text.substr(pos, end - pos));
            while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
                value.pop_back();
            pos = end;
            // Only an unquoted NULL, in any letter case, is a null element; a quoted "NULL" stays
            // text.
            if (value.size() == 4 && (value[0] | 0x20) == 'n' && (value[1] | 0x20) == 'u' &&
                (value[2] | 0x20) == 'l' && (value[3] | 0x20) == 'l')
                element = std::nullopt;
            else
                element = std::move(value);
        }
        append_element(out, element, type);
    }
    return false;
}

std::string array_text(std::string_view text, Oid element_type)
{
    std::size_t pos = 0;
    if (!text.empty() && text[0] == '[') {  // explicit bounds: [0:1]={...}
        // With explicit bounds, only the braces after = are read, and the bounds are not shown.
        pos = text.find('=');
        if (pos == std::string_view::npos)
            return std::string(text);
        ++pos;
    }
    std::string out;
    // Text left over after the outer braces also returns the raw text.
    if (!append_array(out, text, pos, element_type) || pos != text.size())
        return std::string(text);
    return out;
}

}  // namespace

std::string PostgreSQLDataFormatter::format_value(const Value& value)
{
    // A SQL NULL shows as [null] for every type.
    if (!value.text)
        return "[null]";
    std::string_view text = *value.text;
    switch (value.type_oid) {
    // The server sends booleans as t or f; anything other than t shows as false.
    case BOOL: return text == "t" ? "true" : "false";
    case FLOAT4:
    case FLOAT8: return real_text(text);
    case TIMESTAMP:
    case TIMESTAMPTZ: return date_time_text(text);
    case TIME:
    case TIMETZ: return time_text(text);
    case JSON:
    case JSONB: return json_text(text);
    default: break;
    }
    // Arrays are checked after the scalar cases. A type that is neither shows the server's text
    // unchanged.
    if (Oid element = array_element(value.type_oid))
        return array_text(text, element);
    return std::string(text);
}

std::vector<std::vector<std::string>> PostgreSQLDataFormatter::format_rows(
    const std::vector<std::vector<Value>>& rows)
{
    std::vector<std::vector<std::string>> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        std::vector<std::string> texts;
        texts.reserve(row.size());
        for (const Value& value : row)
            texts.push_back(format_value(value));
        out.push_back(std::move(texts));
    }
    return out;
}

std::vector<std::vector<std::string>> PostgreSQLDataFormatter::format_rows(const PGresult* result)
{
    std::vector<std::vector<std::string>> out;
    // A null result gives no rows.
    if (!result)
        return out;
    const int rows = PQntuples(result);
    const int columns = PQnfields(result);
    out.reserve(rows);
    for (int r = 0; r < rows; ++r) {
        std::vector<std::string> texts;
        texts.reserve(columns);
        for (int c = 0; c < columns; ++c) {
            Value value;
            value.type_oid = PQftype(result, c);
            // A NULL cell leaves text empty, so it shows as [null]. A value's length comes from
            // PQgetlength rather than from a terminator.
            if (!PQgetisnull(result, r, c))
                value.text = std::string_view(PQgetvalue(result, r, c), PQgetlength(result, r, c));
            texts.push_back(format_value(value));
        }
        out.push_back(std::move(texts));
    }
    return out;
}
