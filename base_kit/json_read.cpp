// json_loads: an event reader with the messages of Python's json, and the tree
// it builds. Open lists and objects are kept on explicit stacks.
#include "json_events.h"
#include "json_text.h"

#include "errors.h"
#include "py_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <functional>
#include <unordered_map>
#include <vector>

namespace base_kit {

using nlohmann::ordered_json;

namespace {

class Reader {
public:
    Reader(std::string_view text, JsonEvents& out) : s_(text), out_(out)
    {
        if (s_.substr(0, 3) == "\xEF\xBB\xBF")
            start_ = pos_ = 3;
    }

    void document()
    {
        skip_ws();
        values();
        skip_ws();
        if (pos_ != s_.size())
            fail("Extra data", pos_);
    }

private:
    bool reporting() const { return muted_ == 0; }

    // One value at pos_, then every value that follows it inside the lists and
    // objects it opens, until the first of them closes again.
    void values()
    {
        for (;;) {
            if (pos_ >= s_.size())
                fail("Expecting value", pos_);
            const char c = s_[pos_];
            if (c == '[' || c == '{') {
                if (open(c == '{'))
                    continue;
            } else {
                scalar();
            }
            if (!next_item())
                return;
        }
    }

    // True when a list or object is open with its first value at pos_.
    bool open(bool object)
    {
        const std::size_t at = pos_;
        ++pos_;
        skip_ws();
        const bool empty = pos_ < s_.size() && s_[pos_] == (object ? '}' : ']');
        if (reporting() && !out_.begin(object, empty)) {
            muted_ = open_.size() + 1;
            muted_at_ = at;
        }
        open_.push_back(object);
        if (empty) {
            ++pos_;
            close();
            return false;
        }
        if (object)
            member_key();
        return true;
    }

    void close()
    {
        const bool object = open_.back();
        open_.pop_back();
        if (reporting()) {
            out_.end(object);
        } else if (open_.size() + 1 == muted_) {
            muted_ = 0;
            out_.skipped(s_.substr(muted_at_, pos_ - muted_at_));
        }
    }

    // After a value: closes what closes there; true when another value
    // follows (its key read), false when no list or object is left open.
    bool next_item()
    {
        for (;;) {
            if (open_.empty())
                return false;
            skip_ws();
            const bool object = open_.back();
            if (pos_ < s_.size() && s_[pos_] == (object ? '}' : ']')) {
                ++pos_;
                close();
                continue;
            }
            if (pos_ >= s_.size() || s_[pos_] != ',')
                fail("Expecting ',' delimiter", pos_);
            ++pos_;
            skip_ws();
            if (object)
                member_key();
            return true;
        }
    }

    void member_key()
    {
        if (pos_ >= s_.size() || s_[pos_] != '"')
            fail("Expecting property name enclosed in double quotes", pos_);
        std::string key;
        string(reporting() ? &key : nullptr);
        skip_ws();
        if (pos_ >= s_.size() || s_[pos_] != ':')
            fail("Expecting ':' delimiter", pos_);
        ++pos_;
        skip_ws();
        if (reporting())
            out_.take_key(std::move(key));
    }

    void scalar()
    {
        ordered_json v;
        switch (s_[pos_]) {
        case '"':
            if (!reporting()) {
                string(nullptr);
                return;
            }
            v = std::string();
            string(&v.get_ref<std::string&>());
            break;
        case 'n': if (!literal("null")) fail("Expecting value", pos_); break;
        case 't': if (!literal("true")) fail("Expecting value", pos_); v = true; break;
        case 'f': if (!literal("false")) fail("Expecting value", pos_); v = false; break;
        case 'N': if (!literal("NaN")) fail("Expecting value", pos_); v = std::numeric_limits<double>::quiet_NaN(); break;
        case 'I': if (!literal("Infinity")) fail("Expecting value", pos_); v = std::numeric_limits<double>::infinity(); break;
        default:
            if (literal("-Infinity")) {
                v = -std::numeric_limits<double>::infinity();
                break;
            }
            if (s_[pos_] != '-' && (s_[pos_] < '0' || s_[pos_] > '9'))
                fail("Expecting value", pos_);
            const std::size_t begin = pos_;
            const bool is_float = number_end();
            if (!reporting())
                return;
            v = number(s_.substr(begin, pos_ - begin), is_float);
        }
        if (reporting())
            out_.take_scalar(std::move(v));
    }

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

    // The string at pos_, its text appended to out when given (else only checked).
    void string(std::string* out)
    {
        const std::size_t begin = pos_;
        ++pos_;
        const auto put = [out](char c) {
            if (out)
                *out += c;
        };
        for (;;) {
            std::size_t run = pos_;
            while (run < s_.size()) {
                unsigned char c = static_cast<unsigned char>(s_[run]);
                if (c == '"' || c == '\\' || c < 0x20)
                    break;
                run += c < 0x80 ? 1 : utf8_length(run);
            }
            if (out)
                out->append(s_, pos_, run - pos_);
            pos_ = run;
            if (pos_ >= s_.size())
                fail("Unterminated string starting at", begin);
            char c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return;
            }
            if (c != '\\')
                fail("Invalid control character at", pos_);
            if (pos_ + 1 >= s_.size())
                fail("Unterminated string starting at", begin);
            char e = s_[pos_ + 1];
            switch (e) {
            case '"': put('"'); break;
            case '\\': put('\\'); break;
            case '/': put('/'); break;
            case 'b': put('\b'); break;
            case 'f': put('\f'); break;
            case 'n': put('\n'); break;
            case 'r': put('\r'); break;
            case 't': put('\t'); break;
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
                // A lone surrogate keeps its code point: U+FFFD would change the text.
                if (out)
                    append_utf8(*out, cp);
                continue;
            }
            default:
                fail("Invalid \\escape", pos_);
            }
            pos_ += 2;
        }
    }

    // Moves pos_ past the number that starts there; true for a float.
    bool number_end()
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
        return is_float;
    }

    static ordered_json number(std::string_view text, bool is_float)
    {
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
    JsonEvents& out_;
    std::size_t start_ = 0;
    std::size_t pos_ = 0;
    std::vector<bool> open_;     // per open level: an object? A bit each
    std::size_t muted_ = 0;      // the level being checked without events, 0 for none
    std::size_t muted_at_ = 0;   // where its text starts
};

// Lists and objects are gathered in vectors kept per level and then moved
// out at their exact size: growing each by doubling would leave its outgrown
// buffers behind as holes that millions of small ones add up to.
class TreeBuilder final : public JsonEvents {
public:
    ordered_json take_root() { return std::move(root_); }

    bool begin(bool object, bool empty) override
    {
        if (!empty && open_ >= std::size_t(json_tree_depth))
            return false;
        if (open_ == levels_.size())
            levels_.emplace_back();
        Level& l = levels_[open_++];
        l.object = object;
        return true;
    }
    void end(bool) override
    {
        Level& l = levels_[--open_];
        add(l.object ? take(l.members, l.seen) : take(l.items));
    }
    void key(const std::string& key) override { levels_[open_ - 1].key = key; }
    void take_key(std::string&& key) override { levels_[open_ - 1].key = std::move(key); }
    void scalar(const ordered_json& value) override { add(value); }
    void take_scalar(ordered_json&& value) override { add(std::move(value)); }
    void skipped(std::string_view text) override
    {
        add(ordered_json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), json_deep_subtype));
    }

private:
    static constexpr std::size_t kCopied = 64;  // larger ones are handed over as they grew

    // Not ordered_map's pairs, whose constant keys make every growth of the
    // vector copy the values it holds, however deep.
    using Members = std::vector<std::pair<std::string, ordered_json>>;
    // A key's hash to its member's place, filled only for large objects: the
    // member holds the one copy of the key.
    using Places = std::unordered_multimap<std::size_t, std::size_t>;

    struct Level {
        bool object = false;
        ordered_json::array_t items;
        Members members;
        std::string key;
        Places seen;
    };

    static ordered_json take(ordered_json::array_t& items)
    {
        ordered_json out = ordered_json::array();
        auto& to = out.get_ref<ordered_json::array_t&>();
        if (items.size() > kCopied) {
            to.swap(items);
            return out;
        }
        to.reserve(items.size());
        for (ordered_json& v : items)
            to.push_back(std::move(v));
        items.clear();
        return out;
    }

    static ordered_json take(Members& members, Places& seen)
    {
        ordered_json out = ordered_json::object();
        auto& to = out.get_ref<ordered_json::object_t&>();
        to.reserve(members.size());
        for (auto& m : members)
            to.emplace_back(std::move(m.first), std::move(m.second));
        if (members.size() > kCopied) {
            Members().swap(members);
            Places().swap(seen);
        } else {
            members.clear();
            seen.clear();
        }
        return out;
    }

    void add(ordered_json v)
    {
        if (open_ == 0) {
            root_ = std::move(v);
            return;
        }
        Level& l = levels_[open_ - 1];
        if (!l.object)
            l.items.push_back(std::move(v));
        else
            add_member(l.members, l.seen, std::move(l.key), std::move(v));
    }

    // Like a Python dict: a repeated key keeps its first place and takes the
    // last value. Large objects find a key's place by its hash, so that
    // repeats cost no scan.
    static void add_member(Members& members, Places& seen, std::string key, ordered_json v)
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
        const std::hash<std::string_view> hash;
        if (seen.empty())
            for (std::size_t i = 0; i < members.size(); ++i)
                seen.emplace(hash((members.begin() + long(i))->first), i);
        const std::size_t h = hash(key);
        for (auto [at, end] = seen.equal_range(h); at != end; ++at) {
            auto& m = *(members.begin() + long(at->second));
            if (m.first == key) {
                m.second = std::move(v);
                return;
            }
        }
        seen.emplace(h, members.size());
        members.emplace_back(std::move(key), std::move(v));
    }

    std::vector<Level> levels_;  // kept past open_ for the next list or object at that level
    std::size_t open_ = 0;
    ordered_json root_;
};

}  // namespace

void read_json_events(std::string_view text, JsonEvents& out)
{
    Reader(text, out).document();
}

ordered_json json_loads(std::string_view text)
{
    TreeBuilder tree;
    read_json_events(text, tree);
    return tree.take_root();
}

}  // namespace base_kit
