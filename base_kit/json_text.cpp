/*
 * Turns an ordered_json tree into JSON text in the manner of Python's json.dumps. walk_json visits
 * the tree without recursion, keeping a stack of open containers, and sends begin, key, scalar and
 * end events to a JsonEvents. Writer, built on BracketWriter, turns those events into text through
 * Form, which holds the style's separators, indentation, string escaping and rules for non-finite
 * numbers. A deep value kept as binary text is read again by read_json_events and passed through
 * Forward into the same writer. JsonWriter keeps one Form for callers that write brackets and
 * items themselves, and can hand out a Writer standing at a given level.
 */
#include "json_text.h"

#include "errors.h"
#include "json_events.h"
#include "py_text.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <optional>
#include <vector>

namespace base_kit {

using nlohmann::ordered_json;

namespace {

const char hex_digits[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned v)
{
    char b[6] = {'\\', 'u', hex_digits[(v >> 12) & 0xf], hex_digits[(v >> 8) & 0xf],
                 hex_digits[(v >> 4) & 0xf], hex_digits[v & 0xf]};
    out.append(b, 6);
}

// Per byte: 1 where a run of bytes written as they stand ends (a control, a
// quote, a backslash), 2 where it may (the lead byte of a surrogate's form),
// 3 from 0x7f on with ensure_ascii.
struct RunEnds {
    // Zero marks a byte that is copied as it stands.
    unsigned char kind[256] = {};
    constexpr RunEnds()
    {
        for (int c = 0; c < 0x20; ++c)
            kind[c] = 1;
        kind[int('"')] = kind[int('\\')] = 1;
        for (int c = 0x7f; c < 0x100; ++c)
            kind[c] = 3;
        // 0xed leads the three-byte forms of U+D000 to U+DFFF, surrogates among them; without
        // ensure_ascii only a byte that is_surrogate_at accepts ends the run.
        kind[0xed] = 2;
    }
};
constexpr RunEnds run_ends;

void append_json_string(std::string& out, std::string_view s, bool ensure_ascii)
{
    out += '"';
    std::size_t i = 0;
    const std::size_t n = s.size();
    // With ensure_ascii, kinds 1 to 3 all end a run; without it, bytes of kind 3 are copied, so
    // non-ASCII text passes through unchanged.
    const unsigned char last_kind = ensure_ascii ? 3 : 2;
    while (i < n) {
        std::size_t run = i;
        for (; run < n; ++run) {
            const unsigned char kind = run_ends.kind[static_cast<unsigned char>(s[run])];
            if (kind == 0 || kind > last_kind)
                continue;
            if (kind == 2 && !ensure_ascii && !is_surrogate_at(s, run))
                continue;
            break;
        }
        out.append(s, i, run - i);
        i = run;
        if (i == n)
            break;
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; ++i; continue;
        case '\\': out += "\\\\"; ++i; continue;
        case '\n': out += "\\n"; ++i; continue;
        case '\r': out += "\\r"; ++i; continue;
        case '\t': out += "\\t"; ++i; continue;
        case '\b': out += "\\b"; ++i; continue;
        case '\f': out += "\\f"; ++i; continue;
        default: break;
        }
        if (c < 0x80) {
            append_u_escape(out, c);
            ++i;
            continue;
        }
        char32_t cp = next_code_point_or_surrogate(s, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            append_u_escape(out, 0xd800 | unsigned(cp >> 10));
            append_u_escape(out, 0xdc00 | unsigned(cp & 0x3ff));
        } else {
            append_u_escape(out, unsigned(cp));
        }
    }
    out += '"';
}

// The pieces of one style's text, for the event writer and for JsonWriter;
// `level` as JsonWriter counts it.
class Form {
public:
    // Without a given separator: ", " on one line and "," when indenting, which leaves no trailing
    // space before the line break.
    explicit Form(const JsonStyle& style)
        : style_(style),
          item_sep_(style.item_separator ? *style.item_separator : style.indent ? std::string(",") : std::string(", "))
    {
    }

    void item(std::string& out, std::size_t level, bool first) const
    {
        if (!first)
            out += item_sep_;
        newline(out, level);
    }

    // With indent 2, the list [1,2] at level 1 ends as "\n  2\n]", the bracket at level 0's depth;
    // an empty container closes on the same line.
    void close(std::string& out, bool object, std::size_t level, bool had_items) const
    {
        // Items on lines of their own end with one for the bracket.
        if (had_items && indented(level))
            newline(out, level - 1);
        out += object ? '}' : ']';
    }

    void key(std::string& out, std::string_view key) const
    {
        append_json_string(out, key, style_.ensure_ascii);
        out += style_.key_separator;
    }

    void string(std::string& out, std::string_view s) const { append_json_string(out, s, style_.ensure_ascii); }
    static void boolean(std::string& out, bool b) { out += b ? "true" : "false"; }
    static void null(std::string& out) { out += "null"; }

    template <typename I>
    static void integer(std::string& out, I x)
    {
        // 24 bytes hold any 64-bit integer: at most 20 digits and a sign.
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, x);
        out.append(buf, res.ptr);
    }

    void number(std::string& out, double x) const
    {
        if (std::isfinite(x)) {
            append_float_repr(out, x);
            return;
        }
        if (!style_.allow_nan)
            throw ValueError("Out of range float values are not JSON compliant");
        // For the server, NaN becomes null and an infinity becomes 1 followed by 309 zeros and
        // ".0", a number beyond the double range, with '-' for negative infinity.
        if (style_.for_server) {
            if (std::isnan(x)) {
                null(out);
                return;
            }
            if (x < 0)
                out += '-';
            out += '1';
            out.append(309, '0');
            out += ".0";
            return;
        }
        // The spellings Python writes when allow_nan is set.
        out += std::isnan(x) ? "NaN" : x > 0 ? "Infinity" : "-Infinity";
    }

    // Any value but a list, an object or a binary value other than a big integer.
    void scalar(std::string& out, const ordered_json& v) const
    {
        using T = ordered_json::value_t;
        switch (v.type()) {
        case T::boolean:
            boolean(out, v.get<bool>());
            break;
        case T::number_integer:
            integer(out, v.get<std::int64_t>());
            break;
        case T::number_unsigned:
            integer(out, v.get<std::uint64_t>());
            break;
        case T::number_float:
            number(out, v.get<double>());
            break;
        case T::string:
            string(out, v.get_ref<const std::string&>());
            break;
        // A big integer's binary holds its decimal digits, written as they stand.
        case T::binary: {
            const auto& digits = v.get_binary();
            out.append(digits.begin(), digits.end());
            break;
        }
        default:
            null(out);
        }
    }

private:
    // Levels deeper than indented_levels stay on one line; a negative count acts as 0.
    bool indented(std::size_t level) const
    {
        return style_.indent && level <= std::size_t(std::max(0, style_.indented_levels));
    }

    void newline(std::string& out, std::size_t level) const
    {
        if (!indented(level))
            return;
        out += '\n';
        out.append(std::size_t(std::max(0, *style_.indent)) * level, ' ');
    }

    JsonStyle style_;
    std::string item_sep_;
};

// Writes the value its events make, standing at level `base`.
class Writer final : public BracketWriter {
public:
    Writer(std::string& out, const Form& form, std::size_t base = 0) : BracketWriter(out), form_(form), base_(base) {}

    // Levels count from base_, so a value written at a JsonWriter's level indents as its place in
    // that output.
    void end(bool object) override
    {
        const std::size_t items = base_ + level();
        form_.close(out_, object, items, close_level());
    }

    void key(const std::string& key) override
    {
        before_key();
        form_.key(out_, key);
    }

    void scalar(const ordered_json& v) override
    {
        // A binary value of another subtype is written as the list of its bytes, so bytes 1 and 2
        // give [1, 2].
        if (v.is_binary() && !is_json_big_integer(v)) {
            // Written as the list of its bytes, the nearest JSON form.
            begin(false, v.get_binary().empty());
            for (std::uint8_t b : v.get_binary())
                scalar(ordered_json(b));
            end(false);
            return;
        }
        before_value();
        form_.scalar(out_, v);
    }

private:
    void item_start(bool first) override { form_.item(out_, base_ + level(), first); }

    const Form& form_;
    std::size_t base_;
};

// Passes a kept deep value's events on, entering every level.
class Forward final : public JsonEvents {
public:
    explicit Forward(JsonEvents& to) : to_(to) {}
    bool begin(bool object, bool empty) override
    {
        // True whatever the target answers, so no level of the deep value is skipped.
        to_.begin(object, empty);
        return true;
    }
    void end(bool object) override { to_.end(object); }
    void key(const std::string& key) override { to_.key(key); }
    void scalar(const ordered_json& value) override { to_.scalar(value); }

private:
    JsonEvents& to_;
};

}  // namespace

// Tries int64, then uint64 for values up to 2^64-1; anything else, such as "18446744073709551616",
// keeps its digits in a binary value of the big-integer subtype. Each parse must take the whole
// text.
ordered_json json_integer(std::string_view digits)
{
    const char* b = digits.data();
    const char* e = b + digits.size();
    std::int64_t i = 0;
    auto r = std::from_chars(b, e, i);
    if (r.ec == std::errc() && r.ptr == e)
        return i;
    std::uint64_t u = 0;
    r = std::from_chars(b, e, u);
    if (r.ec == std::errc() && r.ptr == e)
        return u;
    return ordered_json::binary(std::vector<std::uint8_t>(b, e), json_big_integer_subtype);
}

bool is_json_deep(const ordered_json& value)
{
    if (!value.is_binary())
        return false;
    const auto& bytes = value.get_binary();
    return bytes.has_subtype() && bytes.subtype() == json_deep_subtype;
}

std::string_view json_deep_text(const ordered_json& value)
{
    const auto& bytes = value.get_binary();
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Each Place holds a container and the position of its next child, so depth costs heap and not
// stack. Objects send each key before its value.
void walk_json(const ordered_json& value, JsonEvents& out)
{
    struct Place {
        const ordered_json* container;
        std::size_t next;
    };
    std::vector<Place> open;
    const ordered_json* v = &value;
    for (;;) {
        if (v->is_array() || v->is_object()) {
            out.begin(v->is_object(), v->empty());
            open.push_back({v, 0});
        } else if (is_json_deep(*v)) {
            Forward forward(out);
            read_json_events(json_deep_text(*v), forward);
        } else {
            out.scalar(*v);
        }
        // After a value, closes every container whose children are all sent until one has another
        // child; an empty stack with no next value ends the walk.
        for (v = nullptr; !v && !open.empty();) {
            Place& p = open.back();
            if (p.next == p.container->size()) {
                out.end(p.container->is_object());
                open.pop_back();
            } else if (p.container->is_array()) {
                v = &(*p.container)[p.next++];
            } else {
                // The member is reached by its position p.next in the object's ordered storage,
                // keeping the insertion order.
                const auto& member = *(p.container->get_ref<const ordered_json::object_t&>().begin() + long(p.next++));
                out.key(member.first);
                v = &member.second;
            }
        }
        if (!v)
            return;
    }
}

bool is_json_big_integer(const ordered_json& value)
{
    if (!value.is_binary())
        return false;
    const auto& bytes = value.get_binary();
    return bytes.has_subtype() && bytes.subtype() == json_big_integer_subtype;
}

bool is_json_integer(const ordered_json& value)
{
    return value.is_number_integer() || is_json_big_integer(value);
}

std::string json_integer_text(const ordered_json& value)
{
    if (value.is_number_unsigned())
        return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer())
        return std::to_string(value.get<std::int64_t>());
    if (is_json_big_integer(value)) {
        const auto& digits = value.get_binary();
        return std::string(digits.begin(), digits.end());
    }
    // Floats, strings and other binary values are not integers here and throw.
    throw TypeError(std::string("not an integer: ") + value.type_name());
}

void json_dump_append(std::string& out, const ordered_json& value, const JsonStyle& style)
{
    Form form(style);
    Writer writer(out, form);
    walk_json(value, writer);
}

// Form lives as long as the JsonWriter, so a Writer holding it by reference stays valid.
struct JsonWriter::Parts {
    explicit Parts(const JsonStyle& style) : form(style) {}
    Form form;
    std::optional<Writer> events;
};

JsonWriter::JsonWriter(std::string& out, const JsonStyle& style) : out_(out), parts_(std::make_unique<Parts>(style)) {}

JsonWriter::~JsonWriter() = default;

void JsonWriter::open(bool object)
{
    out_ += object ? '{' : '[';
}

void JsonWriter::item(int level, bool first)
{
    parts_->form.item(out_, std::size_t(level), first);
}

void JsonWriter::key(std::string_view key)
{
    parts_->form.key(out_, key);
}

void JsonWriter::close(bool object, int level, bool had_items)
{
    parts_->form.close(out_, object, std::size_t(level), had_items);
}

// Starting the Writer at level makes nested containers indent from the caller's depth.
void JsonWriter::value(const ordered_json& value, int level)
{
    Writer writer(out_, parts_->form, std::size_t(level));
    walk_json(value, writer);
}

void JsonWriter::null()
{
    Form::null(out_);
}

void JsonWriter::boolean(bool b)
{
    Form::boolean(out_, b);
}

void JsonWriter::integer(std::int64_t i)
{
    Form::integer(out_, i);
}

void JsonWriter::number(double x)
{
    parts_->form.number(out_, x);
}

void JsonWriter::string(std::string_view s)
{
    parts_->form.string(out_, s);
}

// emplace destroys the previous Writer, so a reference from an earlier call must not be used after
// this one.
JsonEvents& JsonWriter::events(int level)
{
    return parts_->events.emplace(out_, parts_->form, std::size_t(level));
}

std::string json_dumps(const ordered_json& value, const JsonStyle& style)
{
    std::string out;
    json_dump_append(out, value, style);
    return out;
}

}  // namespace base_kit
