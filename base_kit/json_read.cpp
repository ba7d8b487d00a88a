// json_loads: a small recursive-descent reader with the messages of Python's json.
#include "json_text.h"

#include "errors.h"
#include "py_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace base_kit {

using nlohmann::ordered_json;

namespace {

// Python's default recursion limit keeps the same documents out.
constexpr int max_depth = 1000;

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text)
    {
        if (s_.substr(0, 3) == "\xEF\xBB\xBF")
            start_ = pos_ = 3;
    }

    ordered_json document()
    {
        skip_ws();
        ordered_json v = value(0);
        skip_ws();
        if (pos_ != s_.size())
            fail("Extra data", pos_);
        return v;
    }

private:
    [[noreturn]] void fail(const char* what, std::size_t at) const
    {
        // Python counts positions in code points of the decoded text.
        std::string_view before = s_.substr(start_, at - start_);
        std::size_t chars = code_point_count(before);
        std::size_t line = 1, last_nl = std::string_view::npos;
        for (std::size_t k = 0; k < before.size(); ++k)
            if (before[k] == '\n') {
                ++line;
                last_nl = k;
            }
        std::size_t column = last_nl == std::string_view::npos
                                 ? chars + 1
                                 : code_point_count(before.substr(last_nl + 1)) + 1;
        throw ValueError(std::string(what) + ": line " + std::to_string(line) + " column " +
                         std::to_string(column) + " (char " + std::to_string(chars) + ")");
    }

    void skip_ws()
    {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++pos_;
        }
    }

    bool literal(std::string_view word)
    {
        if (s_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }

    ordered_json value(int depth)
    {
        if (pos_ >= s_.size())
            fail("Expecting value", pos_);
        switch (s_[pos_]) {
        case '"': return ordered_json(string());
        case '{': return object(depth + 1);
        case '[': return array(depth + 1);
        case 'n': if (literal("null")) return nullptr; break;
        case 't': if (literal("true")) return true; break;
        case 'f': if (literal("false")) return false; break;
        case 'N': if (literal("NaN")) return std::numeric_limits<double>::quiet_NaN(); break;
        case 'I': if (literal("Infinity")) return std::numeric_limits<double>::infinity(); break;
        case '-':
            if (literal("-Infinity"))
                return -std::numeric_limits<double>::infinity();
            return number();
        default:
            if (s_[pos_] >= '0' && s_[pos_] <= '9')
                return number();
        }
        fail("Expecting value", pos_);
    }

    void check_depth(int depth) const
    {
        if (depth > max_depth)
            throw ValueError("maximum recursion depth exceeded while decoding a JSON document");
    }

    ordered_json array(int depth)
    {
        check_depth(depth);
        ++pos_;
        ordered_json out = ordered_json::array();
        auto& items = out.get_ref<ordered_json::array_t&>();
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return out;
        }
        for (;;) {
            skip_ws();
            items.push_back(value(depth));
            skip_ws();
            if (pos_ < s_.size() && s_[pos_] == ']') {
                ++pos_;
                return out;
            }
            if (pos_ >= s_.size() || s_[pos_] != ',')
                fail("Expecting ',' delimiter", pos_);
            ++pos_;
        }
    }

    ordered_json object(int depth)
    {
        check_depth(depth);
        ++pos_;
        ordered_json out = ordered_json::object();
        auto& members = out.get_ref<ordered_json::object_t&>();
        std::unordered_map<std::string, std::size_t> seen;  // key to place, filled only for large objects
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return out;
        }
        for (;;) {
            if (pos_ >= s_.size() || s_[pos_] != '"')
                fail("Expecting property name enclosed in double quotes", pos_);
            std::string key = string();
            skip_ws();
            if (pos_ >= s_.size() || s_[pos_] != ':')
                fail("Expecting ':' delimiter", pos_);
            ++pos_;
            skip_ws();
            ordered_json v = value(depth);
            add_member(members, seen, std::move(key), std::move(v));
            skip_ws();
            if (pos_ < s_.size() && s_[pos_] == '}') {
                ++pos_;
                return out;
            }
            if (pos_ >= s_.size() || s_[pos_] != ',')
                fail("Expecting ',' delimiter", pos_);
            ++pos_;
            skip_ws();
        }
    }

    // Like a Python dict: a repeated key keeps its first place and takes the
    // last value. Large objects find a key's place by hash, so that repeats
    // cost no scan.
    static void add_member(ordered_json::object_t& members, std::unordered_map<std::string, std::size_t>& seen,
                           std::string key, ordered_json v)
    {
        constexpr std::size_t linear_limit = 16;
        if (members.size() < linear_limit && seen.empty()) {
            for (auto& m : members)
                if (m.first == key) {
                    m.second = std::move(v);
                    return;
                }
            members.emplace_back(std::move(key), std::move(v));
            return;
        }
        if (seen.empty())
            for (std::size_t i = 0; i < members.size(); ++i)
                seen.emplace((members.begin() + long(i))->first, i);
        const auto [place, added] = seen.emplace(key, members.size());
        if (!added)
            (members.begin() + long(place->second))->second = std::move(v);
        else
            members.emplace_back(std::move(key), std::move(v));
    }

    unsigned hex4(std::size_t at) const
    {
        if (at + 4 > s_.size())
            fail("Invalid \\uXXXX escape", at - 1);
        unsigned v = 0;
        for (std::size_t k = at; k < at + 4; ++k) {
            char c = s_[k];
            unsigned d = c >= '0' && c <= '9' ? unsigned(c - '0')
                         : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                : 16u;
            if (d == 16)
                fail("Invalid \\uXXXX escape", at - 1);
            v = v * 16 + d;
        }
        return v;
    }

    [[noreturn]] void bad_utf8(std::size_t at, const char* reason) const
    {
        char b[8];
        std::snprintf(b, sizeof b, "0x%02x", unsigned(static_cast<unsigned char>(s_[at])));
        throw ValueError(std::string("'utf-8' codec can't decode byte ") + b + " in position " +
                         std::to_string(at) + ": " + reason);
    }

    // Length of the valid UTF-8 sequence at p (which is >= 0x80), or throws as Python's decoder.
    std::size_t utf8_length(std::size_t p) const
    {
        unsigned char c = static_cast<unsigned char>(s_[p]);
        std::size_t len = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        if (len == 0)
            bad_utf8(p, "invalid start byte");
        for (std::size_t k = 1; k < len; ++k) {
            if (p + k >= s_.size())
                bad_utf8(p, "unexpected end of data");
            unsigned char cc = static_cast<unsigned char>(s_[p + k]);
            bool ok = (cc & 0xc0) == 0x80;
            if (k == 1) {  // second byte ranges that exclude overlong forms and surrogates
                if (c == 0xe0) ok = cc >= 0xa0 && cc <= 0xbf;
                if (c == 0xed) ok = cc >= 0x80 && cc <= 0x9f;
                if (c == 0xf0) ok = cc >= 0x90 && cc <= 0xbf;
                if (c == 0xf4) ok = cc >= 0x80 && cc <= 0x8f;
            }
            if (!ok)
                bad_utf8(p, "invalid continuation byte");
        }
        return len;
    }

    std::string string()
    {
        const std::size_t begin = pos_;
        ++pos_;
        std::string out;
        for (;;) {
            std::size_t run = pos_;
            while (run < s_.size()) {
                unsigned char c = static_cast<unsigned char>(s_[run]);
                if (c == '"' || c == '\\' || c < 0x20)
                    break;
                run += c < 0x80 ? 1 : utf8_length(run);
            }
            out.append(s_, pos_, run - pos_);
            pos_ = run;
            if (pos_ >= s_.size())
                fail("Unterminated string starting at", begin);
            char c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c != '\\')
                fail("Invalid control character at", pos_);
            if (pos_ + 1 >= s_.size())
                fail("Unterminated string starting at", begin);
            char e = s_[pos_ + 1];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                char32_t cp = hex4(pos_ + 2);
                pos_ += 6;
                if (cp >= 0xd800 && cp <= 0xdbff && s_.substr(pos_, 2) == "\\u") {
                    unsigned low = hex4(pos_ + 2);
                    if (low >= 0xdc00 && low <= 0xdfff) {
                        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                        pos_ += 6;
                    }
                }
                // A lone surrogate has no UTF-8 form: it becomes U+FFFD.
                append_utf8(out, cp >= 0xd800 && cp <= 0xdfff ? char32_t(0xfffd) : cp);
                continue;
            }
            default:
                fail("Invalid \\escape", pos_);
            }
            pos_ += 2;
        }
    }

    ordered_json number()
    {
        const std::size_t begin = pos_;
        std::size_t p = pos_;
        if (s_[p] == '-')
            ++p;
        if (p >= s_.size() || s_[p] < '0' || s_[p] > '9')
            fail("Expecting value", begin);
        if (s_[p] == '0')
            ++p;
        else
            while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9')
                ++p;
        bool is_float = false;
        if (p + 1 < s_.size() && s_[p] == '.' && s_[p + 1] >= '0' && s_[p + 1] <= '9') {
            is_float = true;
            p += 2;
            while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9')
                ++p;
        }
        if (p < s_.size() && (s_[p] == 'e' || s_[p] == 'E')) {
            std::size_t q = p + 1;
            if (q < s_.size() && (s_[q] == '+' || s_[q] == '-'))
                ++q;
            if (q < s_.size() && s_[q] >= '0' && s_[q] <= '9') {
                is_float = true;
                while (q < s_.size() && s_[q] >= '0' && s_[q] <= '9')
                    ++q;
                p = q;
            }
        }
        pos_ = p;
        const std::string_view text = s_.substr(begin, p - begin);
        if (!is_float)
            return json_integer(text);
        double d = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), d).ec == std::errc::result_out_of_range)
            d = out_of_range(text);
        return d;
    }

    // from_chars refuses a non-zero value beyond the double range; Python's float() gives
    // +-inf for a large one and +-0.0 for a tiny one. Which one follows from the sign of the
    // decimal exponent of the leading digit, counted without overflow however long the text.
    static double out_of_range(std::string_view text)
    {
        const bool negative = text.front() == '-';
        const std::size_t e = text.find_first_of("eE");
        const std::string_view mantissa = text.substr(0, e);
        const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
        const std::size_t lead = mantissa.find_first_of("123456789");
        long long exponent = 0;
        if (lead != std::string_view::npos)
            exponent = lead < point ? static_cast<long long>(point - lead - 1)
                                    : -static_cast<long long>(lead - point);
        if (e != std::string_view::npos) {
            std::size_t k = e + 1;
            const bool down = text[k] == '-';
            if (text[k] == '+' || text[k] == '-')
                ++k;
            // No document is long enough for the leading digit's place to outweigh 1e18.
            constexpr long long cap = 1'000'000'000'000'000'000;
            long long written = 0;
            for (; k < text.size(); ++k)
                written = written >= cap / 10 ? cap : written * 10 + (text[k] - '0');
            exponent += down ? -written : written;
        }
        const double magnitude = exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -magnitude : magnitude;
    }

    std::string_view s_;
    std::size_t start_ = 0;
    std::size_t pos_ = 0;
};

}  // namespace

ordered_json json_loads(std::string_view text)
{
    return Reader(text).document();
}

}  // namespace base_kit
