#include "json_text.h"

#include "errors.h"
#include "json_events.h"
#include "py_text.h"

#include <charconv>
#include <cmath>
#include <algorithm>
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

void append_json_string(std::string& out, const std::string& s, bool ensure_ascii)
{
    out += '"';
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        std::size_t run = i;
        while (run < n) {
            unsigned char c = static_cast<unsigned char>(s[run]);
            if (c < 0x20 || c == '"' || c == '\\' || (ensure_ascii && c >= 0x7f) || is_surrogate_at(s, run))
                break;
            ++run;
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

class Writer final : public BracketWriter {
public:
    Writer(std::string& out, const JsonStyle& style)
        : BracketWriter(out), style_(style),
          item_sep_(style.item_separator ? *style.item_separator : style.indent ? std::string(",") : std::string(", "))
    {
    }

    void end(bool object) override
    {
        const bool broken = indented(level());  // its items went on lines of their own
        if (close_level() && broken)
            newline(level());
        out_ += object ? '}' : ']';
    }

    void key(const std::string& key) override
    {
        before_key();
        append_json_string(out_, key, style_.ensure_ascii);
        out_ += style_.key_separator;
    }

    void scalar(const ordered_json& v) override
    {
        using T = ordered_json::value_t;
        if (v.is_binary() && !is_json_big_integer(v)) {
            // Written as the list of its bytes, the nearest JSON form.
            begin(false, v.get_binary().empty());
            for (std::uint8_t b : v.get_binary())
                scalar(ordered_json(b));
            end(false);
            return;
        }
        before_value();
        switch (v.type()) {
        case T::boolean:
            out_ += v.get<bool>() ? "true" : "false";
            break;
        case T::number_integer:
            append_int(v.get<std::int64_t>());
            break;
        case T::number_unsigned:
            append_int(v.get<std::uint64_t>());
            break;
        case T::number_float:
            append_float(v.get<double>());
            break;
        case T::string:
            append_json_string(out_, v.get_ref<const std::string&>(), style_.ensure_ascii);
            break;
        case T::binary: {
            const auto& digits = v.get_binary();
            out_.append(digits.begin(), digits.end());
            break;
        }
        default:
            out_ += "null";
        }
    }

private:
    void item_start(bool first) override
    {
        if (!first)
            out_ += item_sep_;
        newline(level());
    }

    template <typename I>
    void append_int(I x)
    {
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, x);
        out_.append(buf, res.ptr);
    }

    void append_float(double x)
    {
        if (std::isfinite(x)) {
            append_float_repr(out_, x);
            return;
        }
        if (!style_.allow_nan)
            throw ValueError("Out of range float values are not JSON compliant");
        if (style_.for_server) {
            if (std::isnan(x)) {
                out_ += "null";
                return;
            }
            if (x < 0)
                out_ += '-';
            out_ += '1';
            out_.append(309, '0');
            out_ += ".0";
            return;
        }
        out_ += std::isnan(x) ? "NaN" : x > 0 ? "Infinity" : "-Infinity";
    }

    bool indented(std::size_t level) const
    {
        return style_.indent && level <= std::size_t(std::max(0, style_.indented_levels));
    }

    void newline(std::size_t level)
    {
        if (!indented(level))
            return;
        out_ += '\n';
        out_.append(std::size_t(std::max(0, *style_.indent)) * level, ' ');
    }

    const JsonStyle& style_;
    std::string item_sep_;
};

// Passes a kept deep value's events on, entering every level.
class Forward final : public JsonEvents {
public:
    explicit Forward(JsonEvents& to) : to_(to) {}
    bool begin(bool object, bool empty) override
    {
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
        for (v = nullptr; !v && !open.empty();) {
            Place& p = open.back();
            if (p.next == p.container->size()) {
                out.end(p.container->is_object());
                open.pop_back();
            } else if (p.container->is_array()) {
                v = &(*p.container)[p.next++];
            } else {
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
    throw TypeError(std::string("not an integer: ") + value.type_name());
}

void json_dump_append(std::string& out, const ordered_json& value, const JsonStyle& style)
{
    Writer writer(out, style);
    walk_json(value, writer);
}

std::string json_dumps(const ordered_json& value, const JsonStyle& style)
{
    std::string out;
    json_dump_append(out, value, style);
    return out;
}

}  // namespace base_kit
