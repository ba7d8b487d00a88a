#include "document_size.h"

#include "json_text.h"
#include "py_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <vector>

namespace pack_loader {
namespace {

// Bytes per part of the tree, fitted from above to the reader's measured peaks
// (glibc's chunk headers, vectors grown by doubling whose outgrown buffers
// stay cached, the key set of objects with many members).
constexpr std::uint64_t kRoot = 16;
constexpr std::uint64_t kElement = 48;      // one value in a list
constexpr std::uint64_t kMember = 160;      // one key and value in an object
constexpr std::uint64_t kManyMembers = 96;  // each member past the 16th: the reader's key set
constexpr std::uint64_t kContainer = 48;    // the list or object itself
constexpr std::uint64_t kString = 48;       // a text value
constexpr std::uint64_t kBigInteger = 48;   // an integer beyond 64 bits
// Its digits are kept again, and the validation adds such a count to the
// total, compares and prints it with its digits grouped: copies of them all.
constexpr std::uint64_t kBigIntegerCopies = 7;
constexpr std::size_t kRowDepth = 4;
// The server text writes an infinity as 1 and 309 zeros and ".0", with its sign.
constexpr std::size_t kInfinityText = 313;
constexpr std::size_t kInline = 15;         // longer texts and keys take a buffer of their own
// Deeper lists and objects are kept as their text: one more copy of it.
constexpr std::size_t kTreeDepth = base_kit::json_tree_depth;

// The length of a number or word as the run writes it (the server text or
// repr): integers keep their digits, a float takes its shortest repr, one
// beyond the double range the infinity's text, NaN the server's null.
std::size_t written_size(std::string_view word, std::string& scratch) {
    if (word == "NaN") return 4;
    if (word == "Infinity" || word == "-Infinity") return kInfinityText;
    if (word.find_first_of(".eE") == std::string_view::npos) return word.size();
    double x = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), x);
    if (error == std::errc::result_out_of_range) return kInfinityText;
    if (error != std::errc() || end != word.data() + word.size()) return word.size();
    scratch.clear();
    base_kit::append_float_repr(scratch, x);
    return scratch.size();
}

// The code point of the four hex digits at text[at], or nothing.
std::optional<char32_t> hex4(std::string_view text, std::size_t at) {
    unsigned value = 0;
    if (at + 4 > text.size()) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 4, value, 16);
    if (error != std::errc() || end != text.data() + at + 4) return std::nullopt;
    return char32_t(value);
}

// The character a one-letter escape stands for, or '\0'.
char escaped(char letter) {
    switch (letter) {
    case '"': case '\\': case '/': return letter;
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return '\0';
    }
}

// The value of a document's text is counted in pieces of about this size.
constexpr std::size_t kPiece = std::size_t{1} << 16;

// The ASCII bytes of a text that are written as themselves, by shown_text as
// it counts them and by repr (which escapes quotes and backslashes).
const std::array<bool, 128>& written_as_themselves() {
    static const std::array<bool, 128> table = [] {
        std::array<bool, 128> as_itself{};
        for (std::size_t c = 0; c < as_itself.size(); ++c)
            as_itself[c] = c != '\'' && c != '\\' && base_kit::shown_text_size(std::string(1, char(c))) == 1;
        return as_itself;
    }();
    return table;
}

// What a text of the document (between its quotes) grows by when it is
// shown or written as repr: its value, decoded as the reader decodes it (a
// lone surrogate kept in its three bytes), counted piece by piece as
// shown_text writes it, with the backslash repr may put before a single
// quote, against the document's bytes for that piece.
std::size_t shown_growth(std::string_view text, std::string& value) {
    const std::array<bool, 128>& as_itself = written_as_themselves();
    if (std::all_of(text.begin(), text.end(), [&](char c) { return c >= 0 && as_itself[std::size_t(c)]; })) return 0;
    std::size_t growth = 0;
    std::size_t from = 0;  // where the text of the piece in value starts
    const auto count = [&](std::size_t to) {
        const std::size_t shown =
            base_kit::shown_text_size(value) + std::size_t(std::count(value.begin(), value.end(), '\''));
        growth += shown > to - from ? shown - (to - from) : 0;
        value.clear();
        from = to;
    };
    const auto continues = [&](std::size_t at) {
        return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80;
    };
    value.clear();
    for (std::size_t i = 0; i < text.size();) {
        if (value.size() >= kPiece && !continues(i)) count(i);
        if (text[i] != '\\' || i + 1 == text.size()) {
            // Raw bytes up to the next escape, cut at a character's start.
            std::size_t end = std::min(text.find('\\', i + 1), i + kPiece);
            while (end > i + 1 && continues(end)) --end;
            end = std::min(end, text.size());
            value.append(text, i, end - i);
            i = end;
        } else if (const char c = escaped(text[i + 1])) {
            value += c;
            i += 2;
        } else if (const auto cp = text[i + 1] == 'u' ? hex4(text, i + 2) : std::nullopt) {
            i += 6;
            char32_t point = *cp;
            const auto low = point >= 0xd800 && point <= 0xdbff && text.substr(i, 2) == "\\u" ? hex4(text, i + 2)
                                                                                             : std::nullopt;
            if (low && *low >= 0xdc00 && *low <= 0xdfff) {
                point = 0x10000 + ((point - 0xd800) << 10) + (*low - 0xdc00);
                i += 6;
            }
            base_kit::append_utf8(value, point);
        } else {
            value += text[i++];
        }
    }
    count(text.size());
    return growth;
}

std::uint64_t buffer_of(std::size_t length) {
    return length <= kInline ? 0 : (length + 1 + 8 + 15) / 16 * 16;
}

std::string mib(std::uint64_t bytes) {
    return base_kit::format_fixed(static_cast<double>(bytes) / 1048576.0, 1);
}

[[noreturn]] void too_large(const std::string& name, std::uint64_t bytes, std::uint64_t need,
                            std::uint64_t limit) {
    throw DocumentTooLargeError("文档过大 (too large): " + base_kit::shown_text(name) + " 有 " + std::to_string(bytes) +
                                " 字节，解析约需 " + mib(need) + " MiB 内存，上限 " + mib(limit) + " MiB");
}

}  // namespace

std::uint64_t parsed_document_memory(std::string_view text, std::size_t depth) {
    struct Frame {
        bool object;
        bool expect_key;
        std::uint64_t members;
        std::uint64_t from;  // where its text starts, counted as the run writes it
    };
    // The levels the text stands in, the innermost a list.
    std::vector<Frame> frames(std::min(depth, kTreeDepth), Frame{false, false, 0, 0});
    std::size_t deepest = depth;
    std::size_t kept_from = 0;  // where the text of a value past the tree starts
    std::uint64_t total = text.size() + kRoot;
    std::uint64_t written = 0;  // the text so far as the run writes it, separators ", " and ": "
    std::uint64_t largest = 0;  // the longest written text of one row
    std::string scratch;
    const auto longest = [&](std::uint64_t length, std::size_t at) {
        if (at >= kRowDepth) largest = std::max(largest, length);
    };
    const auto value = [&] {
        if (depth == 0 || depth > frames.size()) return;
        Frame& f = frames.back();
        if (!f.object) {
            total += kElement;
            return;
        }
        total += kMember + (++f.members > 16 ? kManyMembers : 0);
    };
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        switch (c) {
        case ' ': case '\t': case '\n': case '\r':
            break;
        case ':': case ',':
            written += 2;
            if (c == ',' && depth > 0 && depth <= frames.size() && frames.back().object) frames.back().expect_key = true;
            break;
        case '"': {
            const std::size_t start = ++i;
            while (i < n && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
            const std::size_t length = std::min(i, n) - start;
            // Only a row's texts are written whole, so only theirs are looked at.
            const std::uint64_t shown =
                length + 2 + (depth >= kRowDepth ? shown_growth(text.substr(start, length), scratch) : 0);
            written += shown;
            const bool key = depth > 0 && depth <= frames.size() && frames.back().object && frames.back().expect_key;
            if (key) {
                frames.back().expect_key = false;
                total += buffer_of(length);
            } else {
                value();
                total += kString + buffer_of(length);
                longest(shown, depth);
            }
            break;
        }
        case '[': case '{':
            value();
            total += kContainer;
            if (++depth <= kTreeDepth) frames.push_back({c == '{', c == '{', 0, written});
            if (depth == kTreeDepth + 1) kept_from = i;
            deepest = std::max(deepest, depth);
            written += 1;
            break;
        case ']': case '}':
            written += 1;
            if (depth == kTreeDepth + 1) total += buffer_of(i + 1 - kept_from);
            if (depth > 0 && depth <= frames.size()) {
                longest(written - frames.back().from, depth - 1);
                frames.pop_back();
            }
            if (depth > 0) --depth;
            break;
        default: {  // a number or a word: one value up to the next delimiter
            value();
            const std::size_t from = i;
            while (i + 1 < n && std::string_view(",]}: \t\n\r\"[{").find(text[i + 1]) == std::string_view::npos) ++i;
            const std::string_view word = text.substr(from, i + 1 - from);
            if (word.size() > 19 && word.find_first_not_of("-0123456789") == std::string_view::npos)
                total += kBigInteger + kBigIntegerCopies * buffer_of(word.size());
            const std::size_t size = depth >= kRowDepth ? written_size(word, scratch) : word.size();
            written += size;
            longest(size, depth);
        }
        }
    }
    // A bit per open level for the reader and for a walk's reader and writer,
    // in vectors grown by doubling.
    return total + deepest + kImportCopies * largest;
}

std::uint64_t row_memory(std::string_view text) { return parsed_document_memory(text, kRowDepth); }

std::uint64_t scalar_row_memory(const Json& value) {
    if (!value.is_string()) return row_memory(base_kit::json_dumps(value));
    const std::string& text = value.get_ref<const std::string&>();
    // As shown_text writes it, with the backslash repr may put before a quote.
    const std::uint64_t shown =
        2 + base_kit::shown_text_size(text) + std::uint64_t(std::count(text.begin(), text.end(), '\''));
    return kRoot + kElement + kString + buffer_of(text.size()) + text.size() + kRowDepth + kImportCopies * shown;
}

std::uint64_t member_memory(std::size_t key_length) { return kMember + kManyMembers + buffer_of(key_length); }

std::uint64_t scalar_memory(const Json& value) {
    if (value.is_string()) {
        const std::size_t length = value.get_ref<const std::string&>().size();
        return kString + length + buffer_of(length);
    }
    if (base_kit::is_json_big_integer(value)) {
        const std::size_t length = base_kit::json_integer_text(value).size();
        return kBigInteger + (kBigIntegerCopies + 1) * buffer_of(length);
    }
    return kElement;
}

void check_document_bytes(const std::string& name, std::uint64_t bytes, std::uint64_t limit) {
    check_document_memory(name, bytes, bytes, limit);
}

void check_document_memory(const std::string& name, std::uint64_t bytes, std::uint64_t need, std::uint64_t limit) {
    if (need > limit) too_large(name, bytes, need, limit);
}

std::uint64_t check_document_text(const std::string& name, std::string_view text, std::uint64_t limit,
                                  std::uint64_t held) {
    const std::uint64_t need = held + parsed_document_memory(text);
    if (need > limit) too_large(name, text.size(), need, limit);
    return need;
}

}  // namespace pack_loader
