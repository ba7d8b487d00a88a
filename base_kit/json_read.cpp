// json_loads: an event reader with the messages of Python's json, and the tree
// it builds. Open lists and objects are kept on explicit stacks.
#include "json_events.h"
#include "json_text.h"

#include "errors.h"
#include "py_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

namespace base_kit {

using nlohmann::ordered_json;

namespace {

// Code points and line feeds of UTF-8 text that the reader has checked:
// everything before a position it reports is whole UTF-8, so its lead bytes
// count. Eight bytes at a time, as a source's reader counts all it drops.
struct TextCounts {
    std::size_t chars = 0;
    std::size_t lines = 0;
};

TextCounts count_text(std::string_view text)
{
    constexpr std::uint64_t high = 0x8080808080808080u, low = 0x7f7f7f7f7f7f7f7fu;
    constexpr std::uint64_t ones = 0x0101010101010101u, line_feeds = 0x0a0a0a0a0a0a0a0au;
    TextCounts n;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        const std::uint64_t continuation = w & ~(w << 1) & high;  // 10xxxxxx
        const std::uint64_t x = w ^ line_feeds;
        const std::uint64_t line_feed = ~(((x & low) + low) | x) & high;  // exactly the zero bytes of x
        n.chars += 8 - (((continuation >> 7) * ones) >> 56);
        n.lines += ((line_feed >> 7) * ones) >> 56;
    }
    for (; i < text.size(); ++i) {
        n.chars += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        n.lines += text[i] == '\n';
    }
    return n;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One reader for a text in memory (a single window over it, never copied) and
// for a source (a buffer refilled in large pieces). Positions are indices into
// the window; a refill may first drop the text before the kept point, which
// moves them all, so no index is held in a local across a refill. The kept
// point is the start of the token being read, or of a skipped value's text.
class Reader {
public:
    Reader(std::string_view text, JsonEvents& out) : s_(text), out_(out), ended_(true)
    {
        out_.attach_offset(&offset_);
    }
    Reader(TextSource& source, JsonEvents& out) : out_(out), source_(&source), ended_(false)
    {
        out_.attach_offset(&offset_);
    }
    ~Reader() { out_.attach_offset(nullptr); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void document()
    {
        if (has(2) && s_.substr(0, 3) == "\xEF\xBB\xBF")
            bom_ = start_ = pos_ = tok_ = 3;
        skip_ws();
        values();
        skip_ws();
        if (pos_ != s_.size())
            fail("Extra data", pos_);
    }

private:
    // Pieces large enough that a refill costs nothing beside the reading.
    static constexpr std::size_t kPiece = std::size_t(64) << 10;

    bool reporting() const { return muted_ == 0; }
    std::size_t kept() const { return muted_ ? muted_at_ : tok_; }

    // True when the byte k past pos_ is in the window, refilled as needed.
    bool has(std::size_t k) { return pos_ + k < s_.size() || fill(k); }

    bool fill(std::size_t k)
    {
        while (pos_ + k >= s_.size())
            if (!more())
                return false;
        return true;
    }

    // Reads on after the window; false at the source's end. The text before
    // the kept point goes first when the buffer is nearly full or when it is
    // no shorter than the kept text, so that moving the kept text costs no
    // more than the reading did.
    bool more()
    {
        if (ended_)
            return false;
        const std::size_t keep = kept();
        if (cap_ - s_.size() < kPiece / 4 || (keep > start_ && keep >= s_.size() - keep))
            make_room();
        const std::size_t n = source_->read(buf_.get() + s_.size(), cap_ - s_.size());
        if (n == 0) {
            ended_ = true;
            return false;
        }
        s_ = std::string_view(buf_.get(), s_.size() + n);
        out_.held(s_.size() - kept());
        return true;
    }

    // Drops what is no longer kept, moving the rest to the buffer's start,
    // or into a buffer of another size: larger when it fills too much of
    // this one, smaller when a long value that grew this one has passed.
    void make_room()
    {
        std::size_t keep = kept();
        if (keep <= start_) {
            keep = 0;
        } else {
            count_gone(s_.substr(start_, keep - start_));
            base_ += keep;
            pos_ -= keep;
            tok_ -= keep;
            if (muted_)
                muted_at_ -= keep;
            start_ = 0;
        }
        const std::size_t rest = s_.size() - keep;
        const bool crowded = cap_ - rest < kPiece / 2;
        if (crowded || (cap_ > 4 * kPiece && rest < cap_ / 8)) {
            const std::size_t cap = crowded ? std::max(2 * cap_, rest + kPiece) : rest + 2 * kPiece;
            std::unique_ptr<char[]> grown(new char[cap]);
            if (rest)
                std::memcpy(grown.get(), s_.data() + keep, rest);
            buf_ = std::move(grown);
            cap_ = cap;
        } else if (keep) {
            std::memmove(buf_.get(), buf_.get() + keep, rest);
        }
        s_ = std::string_view(buf_.get(), rest);
    }

    void count_gone(std::string_view text)
    {
        const TextCounts n = count_text(text);
        gone_chars_ += n.chars;
        if (n.lines == 0) {
            gone_column_ += n.chars;
            return;
        }
        gone_lines_ += n.lines;
        gone_column_ = count_text(text.substr(text.rfind('\n') + 1)).chars;
    }

    // One value at pos_, then every value that follows it inside the lists and
    // objects it opens, until the first of them closes again.
    void values()
    {
        for (;;) {
            if (pos_ >= s_.size())
                fail("Expecting value", pos_);
            tok_ = pos_;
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
        ++pos_;
        // Still at the bracket: a skipped value's text starts there.
        skip_ws(true);
        const bool empty = pos_ < s_.size() && s_[pos_] == (object ? '}' : ']');
        if (reporting()) {
            offset_ = base_ + tok_;
            if (!out_.begin(object, empty)) {
                muted_ = open_.size() + 1;
                muted_at_ = tok_;
            }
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
            offset_ = base_ + pos_;
            out_.end(object);
        } else if (open_.size() + 1 == muted_) {
            muted_ = 0;
            offset_ = base_ + muted_at_;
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
        tok_ = pos_;
        const std::uint64_t at = base_ + pos_;
        std::string key;
        string(reporting() ? &key : nullptr);
        skip_ws();
        if (pos_ >= s_.size() || s_[pos_] != ':')
            fail("Expecting ':' delimiter", pos_);
        ++pos_;
        skip_ws();
        if (reporting()) {
            offset_ = at;
            out_.take_key(std::move(key));
        }
    }

    // The scalar at pos_, which is tok_.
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
            if (s_[pos_] == '-' && literal("-Infinity")) {
                v = -std::numeric_limits<double>::infinity();
                break;
            }
            if (s_[pos_] != '-' && !is_digit(s_[pos_]))
                fail("Expecting value", pos_);
            const bool is_float = number_end();
            if (!reporting())
                return;
            v = number(s_.substr(tok_, pos_ - tok_), is_float);
        }
        if (reporting()) {
            offset_ = base_ + tok_;
            out_.take_scalar(std::move(v));
        }
    }

    [[noreturn]] void fail(const char* what, std::size_t at) const
    {
        // Python counts positions in code points of the decoded text.
        const std::string_view before = s_.substr(start_, at - start_);
        const TextCounts n = count_text(before);
        const std::uint64_t chars = gone_chars_ + n.chars;
        const std::uint64_t line = gone_lines_ + 1 + n.lines;
        const std::uint64_t column =
            1 + (n.lines == 0 ? gone_column_ + n.chars : count_text(before.substr(before.rfind('\n') + 1)).chars);
        throw ValueError(std::string(what) + ": line " + std::to_string(line) + " column " +
                         std::to_string(column) + " (char " + std::to_string(chars) + ")");
    }

    // Past whitespace; the token's start is kept there only when asked.
    void skip_ws(bool hold = false)
    {
        for (;;) {
            while (pos_ < s_.size()) {
                const char c = s_[pos_];
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                    return;
                ++pos_;
            }
            if (!hold)
                tok_ = pos_;
            if (!more())
                return;
        }
    }

    bool literal(std::string_view word)
    {
        has(word.size() - 1);
        if (s_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }

    // The four hex digits of the \u escape at pos_.
    unsigned hex4()
    {
        if (!has(5))
            fail("Invalid \\uXXXX escape", pos_ + 1);
        unsigned v = 0;
        for (std::size_t k = pos_ + 2; k < pos_ + 6; ++k) {
            const char c = s_[k];
            const unsigned d = c >= '0' && c <= '9' ? unsigned(c - '0')
                               : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                               : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                      : 16u;
            if (d == 16)
                fail("Invalid \\uXXXX escape", pos_ + 1);
            v = v * 16 + d;
        }
        return v;
    }

    // Python's decoder counts positions in bytes after the byte-order mark,
    // and names every byte of a sequence that the text cuts short.
    [[noreturn]] void bad_utf8(std::size_t at, const char* reason, std::size_t bytes = 1) const
    {
        const std::uint64_t first = base_ + at - bom_;
        if (bytes > 1)
            throw ValueError("'utf-8' codec can't decode bytes in position " + std::to_string(first) + "-" +
                             std::to_string(first + bytes - 1) + ": " + reason);
        char b[8];
        std::snprintf(b, sizeof b, "0x%02x", unsigned(static_cast<unsigned char>(s_[at])));
        throw ValueError(std::string("'utf-8' codec can't decode byte ") + b + " in position " +
                         std::to_string(first) + ": " + reason);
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
                bad_utf8(p, "unexpected end of data", k);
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

    // The string at pos_, which is tok_: its text appended to out when given
    // (else only checked).
    void string(std::string* out)
    {
        ++pos_;
        const auto put = [out](char c) {
            if (out)
                *out += c;
        };
        for (;;) {
            std::size_t run = pos_;
            const std::size_t size = s_.size();
            while (run < size) {
                const unsigned char c = static_cast<unsigned char>(s_[run]);
                if (c == '"' || c == '\\' || c < 0x20)
                    break;
                if (c < 0x80)
                    ++run;
                else if (run + 4 <= size || ended_)
                    run += utf8_length(run);
                else
                    break;  // the character may go on past the window
            }
            if (out)
                out->append(s_.data() + pos_, run - pos_);
            pos_ = run;
            if (pos_ == size) {
                if (!more())
                    fail("Unterminated string starting at", tok_);
                continue;
            }
            const char c = s_[pos_];
            if (static_cast<unsigned char>(c) >= 0x80) {
                has(3);
                continue;
            }
            if (c == '"') {
                ++pos_;
                return;
            }
            if (c != '\\')
                fail("Invalid control character at", pos_);
            if (!has(1))
                fail("Unterminated string starting at", tok_);
            switch (s_[pos_ + 1]) {
            case '"': put('"'); break;
            case '\\': put('\\'); break;
            case '/': put('/'); break;
            case 'b': put('\b'); break;
            case 'f': put('\f'); break;
            case 'n': put('\n'); break;
            case 'r': put('\r'); break;
            case 't': put('\t'); break;
            case 'u': {
                char32_t cp = hex4();
                pos_ += 6;
                if (cp >= 0xd800 && cp <= 0xdbff && has(1) && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                    const unsigned low = hex4();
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

    // Moves pos_ past the number that starts there; true for a float. Its
    // bytes are counted from pos_, which stays at its start until the end.
    bool number_end()
    {
        std::size_t k = 0;
        if (s_[pos_] == '-')
            ++k;
        if (!has(k) || !is_digit(s_[pos_ + k]))
            fail("Expecting value", pos_);
        if (s_[pos_ + k] == '0')
            ++k;
        else
            while (has(k) && is_digit(s_[pos_ + k]))
                ++k;
        bool is_float = false;
        if (has(k + 1) && s_[pos_ + k] == '.' && is_digit(s_[pos_ + k + 1])) {
            is_float = true;
            k += 2;
            while (has(k) && is_digit(s_[pos_ + k]))
                ++k;
        }
        if (has(k) && (s_[pos_ + k] == 'e' || s_[pos_ + k] == 'E')) {
            std::size_t q = k + 1;
            if (has(q) && (s_[pos_ + q] == '+' || s_[pos_ + q] == '-'))
                ++q;
            if (has(q) && is_digit(s_[pos_ + q])) {
                is_float = true;
                while (has(q) && is_digit(s_[pos_ + q]))
                    ++q;
                k = q;
            }
        }
        pos_ += k;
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

    std::string_view s_;  // the window
    JsonEvents& out_;
    TextSource* source_ = nullptr;
    bool ended_;                    // nothing follows the window
    std::unique_ptr<char[]> buf_;   // the window's bytes when reading a source
    std::size_t cap_ = 0;
    std::uint64_t base_ = 0;        // the window's first byte, from the start of the text
    std::uint64_t offset_ = 0;      // what out_ asks for during a call
    std::size_t bom_ = 0;           // its size, 3 when the text starts with a byte-order mark
    std::size_t start_ = 0;         // past a byte-order mark while it is in the window
    std::size_t pos_ = 0;
    std::size_t tok_ = 0;           // start of the token being read
    // The dropped text, for positions: code points, line feeds, and code
    // points since the last line feed.
    std::uint64_t gone_chars_ = 0;
    std::uint64_t gone_lines_ = 0;
    std::uint64_t gone_column_ = 0;
    std::vector<bool> open_;        // per open level: an object? A bit each
    std::size_t muted_ = 0;         // the level being checked without events, 0 for none
    std::size_t muted_at_ = 0;      // where its text starts
};

// Lists and objects are gathered in vectors kept per level and then moved
// out at their exact size: growing each by doubling would leave its outgrown
// buffers behind as holes that millions of small ones add up to.
class TreeBuilder final : public JsonEvents {
public:
    // depth: the levels it builds, fewer for a tree that sits inside another.
    explicit TreeBuilder(std::size_t depth = json_tree_depth) : depth_(depth) {}

    ordered_json take_root() { return std::move(root_); }

    bool begin(bool object, bool empty) override
    {
        if (!empty && open_ >= depth_)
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

    const std::size_t depth_;
    std::vector<Level> levels_;  // kept past open_ for the next list or object at that level
    std::size_t open_ = 0;
    ordered_json root_;
};

// The items of a list, each built as json_loads builds it inside the list and
// handed on as soon as it closes.
class ItemBuilder final : public JsonEvents {
public:
    explicit ItemBuilder(const std::function<void(ordered_json&&)>& each) : each_(each) {}

    bool begin(bool object, bool empty) override
    {
        if (open_ == 0) {
            if (object)
                not_a_list();
        } else if (!item_.begin(object, empty)) {
            return false;
        }
        ++open_;
        return true;
    }
    void end(bool object) override
    {
        if (--open_ == 0)
            return;
        item_.end(object);
        if (open_ == 1)
            each_(item_.take_root());
    }
    void key(const std::string& key) override { item_.key(key); }
    void take_key(std::string&& key) override { item_.take_key(std::move(key)); }
    void scalar(const ordered_json& value) override { take_scalar(ordered_json(value)); }
    void take_scalar(ordered_json&& value) override
    {
        if (open_ == 0)
            not_a_list();
        item_.take_scalar(std::move(value));
        if (open_ == 1)
            each_(item_.take_root());
    }
    void skipped(std::string_view text) override
    {
        item_.skipped(text);
        if (open_ == 1)
            each_(item_.take_root());
    }

private:
    [[noreturn]] static void not_a_list() { throw ValueError("Expecting list"); }

    const std::function<void(ordered_json&&)>& each_;
    TreeBuilder item_{std::size_t(json_tree_depth) - 1};  // the list is the first level
    std::size_t open_ = 0;
};

}  // namespace

void read_json_events(std::string_view text, JsonEvents& out)
{
    Reader(text, out).document();
}

void read_json_events(TextSource& source, JsonEvents& out)
{
    Reader(source, out).document();
}

void read_json_items(TextSource& source, const std::function<void(ordered_json&&)>& each)
{
    ItemBuilder items(each);
    read_json_events(source, items);
}

ordered_json json_loads(std::string_view text)
{
    TreeBuilder tree;
    read_json_events(text, tree);
    return tree.take_root();
}

}  // namespace base_kit
