/*
 * Parses NPY array data held in memory. read_preamble checks the magic and major version and reads
 * the header length, which has 2 bytes in version 1 and 4 bytes in versions 2 and 3.
 * parse_npy_header parses the header dict with LiteralParser, decodes the element type, order and
 * shape, and requires the data length to equal element count times item size. parse_npy then
 * attaches the data that follows the header. npy_as_double and npy_as_int32 read one element,
 * swapping bytes when the file's byte order differs from the machine's, and the npy_to_ functions
 * convert whole arrays.
 */
#include "npy_reader.h"

#include "errors.h"
#include "py_text.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>

namespace pack_format {
namespace {

using base_kit::ValueError;

// Byte order is fixed at compile time from the GCC/Clang predefined macros.
constexpr bool kLittleEndianMachine = (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
constexpr char kMagic[] = "\x93NUMPY";

// The header's literal: a dict of text keys to texts, truth values, None or
// tuples/lists of these. Anything else in it is a format fault.
struct Literal {
    // Int holds only non-negative values, because the parser accepts no minus sign.
    enum Kind { Text, Int, Bool, None, Sequence, Dict } kind = None;
    std::string text;
    std::uint64_t number = 0;
    bool truth = false;
    std::vector<Literal> items;
    std::map<std::string, Literal> dict;
};

// A recursive-descent parser that advances pos_ through the header text; every syntax error throws
// ValueError through fail.
class LiteralParser {
public:
    explicit LiteralParser(std::string_view s) : s_(s) {}

    Literal parse_whole() {
        Literal value = parse_value(0);
        skip_space();
        // Anything but whitespace after the value is rejected; NPY headers are padded with spaces
        // and end in a newline, which skip_space consumes.
        if (pos_ != s_.size()) fail();
        return value;
    }

private:
    [[noreturn]] void fail() const { throw ValueError("NPY文件头无法解析"); }

    void skip_space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' ||
                                    s_[pos_] == '\r'))
            ++pos_;
    }
    bool take(char c) {
        skip_space();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool take_word(std::string_view w) {
        skip_space();
        // substr clamps at the end of the text, so a word cut short by the end simply fails to
        // match.
        if (s_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }

    Literal parse_value(int depth) {
        // The depth cap bounds recursion on deeply nested input.
        if (depth > 8) fail();
        skip_space();
        if (pos_ >= s_.size()) fail();
        const char c = s_[pos_];
        Literal v;
        if (c == '\'' || c == '"') {
            v.kind = Literal::Text;
            v.text = parse_text();
        } else if (c >= '0' && c <= '9') {
            v.kind = Literal::Int;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
                const std::uint64_t digit = static_cast<std::uint64_t>(s_[pos_] - '0');
                // The overflow check runs before multiplying: with number 1844674407370955161 and
                // digit 6, the limit (UINT64_MAX - 6) / 10 is 1844674407370955160, so the parse
                // fails instead of wrapping.
                if (v.number > (UINT64_MAX - digit) / 10) fail();
                v.number = v.number * 10 + digit;
                ++pos_;
            }
            // An 'L' suffix after the digits is accepted and dropped.
            if (pos_ < s_.size() && s_[pos_] == 'L') ++pos_;
        } else if (take_word("True")) {
            v.kind = Literal::Bool;
            v.truth = true;
        } else if (take_word("False")) {
            v.kind = Literal::Bool;
        } else if (take_word("None")) {
            v.kind = Literal::None;
        } else if (c == '(' || c == '[') {
            // Tuples and lists both become Sequence. The loop accepts "()" and a trailing comma:
            // "(3,)" parses 3, takes ',', then takes ')'.
            const char close = c == '(' ? ')' : ']';
            ++pos_;
            v.kind = Literal::Sequence;
            while (!take(close)) {
                v.items.push_back(parse_value(depth + 1));
                if (!take(',')) {
                    if (!take(close)) fail();
                    break;
                }
            }
        } else if (c == '{') {
            ++pos_;
            v.kind = Literal::Dict;
            while (!take('}')) {
                skip_space();
                // Keys must be quoted texts. A repeated key overwrites the earlier value.
                if (pos_ >= s_.size() || (s_[pos_] != '\'' && s_[pos_] != '"')) fail();
                std::string key = parse_text();
                if (!take(':')) fail();
                v.dict[key] = parse_value(depth + 1);
                if (!take(',')) {
                    if (!take('}')) fail();
                    break;
                }
            }
        } else {
            fail();
        }
        return v;
    }

    // A backslash is dropped and the next character is kept as it is, so 'a\'b' gives a'b. No
    // escape is translated into another character.
    std::string parse_text() {
        const char quote = s_[pos_++];
        std::string out;
        while (pos_ < s_.size() && s_[pos_] != quote) {
            if (s_[pos_] == '\\') {
                if (++pos_ >= s_.size()) fail();
            }
            out.push_back(s_[pos_++]);
        }
        // A text with no closing quote fails.
        if (pos_ >= s_.size()) fail();
        ++pos_;
        return out;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

std::uint64_t read_le(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    // Little-endian assembly from the highest byte down: bytes {0x76, 0x00} with n = 2 give 118.
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Example: "<f8" gives order '<', kind 'f' and width 8.
void parse_descr(const std::string& descr, NpyArray& a) {
    if (descr.size() < 3) throw ValueError("不支持的NPY元素类型: " + descr);
    const char order = descr[0];
    a.kind = descr[1];
    int width = 0;
    for (std::size_t i = 2; i < descr.size(); ++i) {
        // The width check runs before each further digit, which stops the number from growing
        // without bound; an oversized width then fails the allowed-width test.
        if (descr[i] < '0' || descr[i] > '9' || width > 64)
            throw ValueError("不支持的NPY元素类型: " + descr);
        width = width * 10 + (descr[i] - '0');
    }
    a.item_size = width;
    if (a.kind == 'O') throw ValueError("NPY对象数组不受支持");
    const bool ok = (a.kind == 'f' && (width == 4 || width == 8)) ||
                    ((a.kind == 'i' || a.kind == 'u') &&
                     (width == 1 || width == 2 || width == 4 || width == 8)) ||
                    (a.kind == 'b' && width == 1);
    if (!ok) throw ValueError("不支持的NPY元素类型: " + descr);
    // Bytes are swapped only when the stated order differs from the machine's and an item has more
    // than one byte. '|' and '=' never swap.
    if (order == '<')
        a.swap = !kLittleEndianMachine && width > 1;
    else if (order == '>')
        a.swap = kLittleEndianMachine && width > 1;
    else if (order == '|' || order == '=')
        a.swap = false;
    else
        throw ValueError("不支持的NPY元素类型: " + descr);
}

template <typename T>
T load(const NpyArray& a, std::uint64_t i) {
    T v;
    // Element i starts at byte i * sizeof(T). memcpy avoids any alignment requirement on the data.
    const char* p = a.data.data() + i * sizeof(T);
    if (!a.swap) {
        std::memcpy(&v, p, sizeof(T));
        return v;
    }
    unsigned char b[sizeof(T)];
    for (std::size_t k = 0; k < sizeof(T); ++k) b[k] = static_cast<unsigned char>(p[sizeof(T) - 1 - k]);
    std::memcpy(&v, b, sizeof(T));
    return v;
}

}  // namespace

namespace {

struct Preamble {
    std::size_t prefix = 0;      // magic, version and header length
    std::size_t header_len = 0;  // the header literal and its padding
};

Preamble read_preamble(std::string_view bytes) {
    if (bytes.size() < 10 || bytes.substr(0, 6) != std::string_view(kMagic, 6))
        throw ValueError("不是NPY格式的数据");
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    const int major = u[6];
    // Version 1 has a 10-byte prefix with a 2-byte length; versions 2 and 3 have a 12-byte prefix
    // with a 4-byte length.
    if (major == 1) return {10, static_cast<std::size_t>(read_le(u + 8, 2))};
    if (major == 2 || major == 3) {
        if (bytes.size() < 12) throw ValueError("NPY文件头不完整");
        return {12, static_cast<std::size_t>(read_le(u + 8, 4))};
    }
    throw ValueError("不支持的NPY格式版本 " + std::to_string(major) + "." + std::to_string(u[7]));
}

}  // namespace

// Gives the offset where the array data starts, e.g. version 1 with header length 118 gives 128;
// only the first 10 or 12 bytes are needed.
std::size_t npy_header_size(std::string_view start) {
    const Preamble p = read_preamble(start);
    return p.prefix + p.header_len;
}

// head may hold just the start of the data, while total_bytes is the full length; the header must
// fit within both.
NpyArray parse_npy_header(std::string_view head, std::uint64_t total_bytes) {
    const Preamble p = read_preamble(head);
    const std::size_t prefix = p.prefix;
    const std::size_t header_len = p.header_len;
    // read_preamble has already ensured head.size() >= prefix, so head.size() - prefix cannot
    // wrap.
    if (header_len > head.size() - prefix || prefix + header_len > total_bytes)
        throw ValueError("NPY文件头不完整");
    const Literal header = LiteralParser(head.substr(prefix, header_len)).parse_whole();
    if (header.kind != Literal::Dict) throw ValueError("NPY文件头不是字典");
    const auto descr = header.dict.find("descr");
    const auto fortran = header.dict.find("fortran_order");
    const auto shape = header.dict.find("shape");
    if (descr == header.dict.end() || fortran == header.dict.end() || shape == header.dict.end())
        throw ValueError("NPY文件头缺少必需字段");
    // A structured array's descr is a list, not a text, and is refused here.
    if (descr->second.kind != Literal::Text) throw ValueError("不支持的NPY元素类型（结构化数组）");
    if (fortran->second.kind != Literal::Bool || shape->second.kind != Literal::Sequence)
        throw ValueError("NPY文件头字段类型错误");

    NpyArray a;
    parse_descr(descr->second.text, a);
    a.fortran_order = fortran->second.truth;
    // count starts at 1, so shape () describes one element, and any zero dimension makes count 0;
    // the overflow test is skipped for zero.
    a.count = 1;
    for (const Literal& dim : shape->second.items) {
        if (dim.kind != Literal::Int) throw ValueError("NPY数组形状无效");
        a.shape.push_back(dim.number);
        if (dim.number != 0 && a.count > UINT64_MAX / dim.number)
            throw ValueError("NPY数组形状过大");
        a.count *= dim.number;
    }
    const std::uint64_t available = total_bytes - prefix - header_len;
    // The division test keeps the product from overflowing. item_size is at least 1 after
    // parse_descr. Example: shape (2, 3) of "<f8" needs exactly 48 data bytes, and extra or
    // missing bytes are both refused.
    if (a.count > available / static_cast<std::uint64_t>(a.item_size) ||
        a.count * static_cast<std::uint64_t>(a.item_size) != available)
        throw ValueError("NPY数据长度与形状不符: 需要 " +
                         std::to_string(a.count) + " 个元素，数据有 " +
                         std::to_string(available) + " 字节");
    return a;
}

NpyArray parse_npy(std::string_view bytes) {
    NpyArray a = parse_npy_header(bytes, bytes.size());
    // The data is everything after the header, whose length parse_npy_header has already matched
    // to the shape.
    a.data = bytes.substr(npy_header_size(bytes));
    return a;
}

double npy_as_double(const NpyArray& a, std::uint64_t i) {
    switch (a.kind) {
    // Kind 'u' falls to the default branch. 64-bit integers above 2^53 lose precision as doubles.
    case 'f': return a.item_size == 8 ? load<double>(a, i) : static_cast<double>(load<float>(a, i));
    case 'b': return load<std::uint8_t>(a, i) != 0 ? 1.0 : 0.0;
    case 'i':
        switch (a.item_size) {
        case 1: return load<std::int8_t>(a, i);
        case 2: return load<std::int16_t>(a, i);
        case 4: return load<std::int32_t>(a, i);
        default: return static_cast<double>(load<std::int64_t>(a, i));
        }
    default:
        switch (a.item_size) {
        case 1: return load<std::uint8_t>(a, i);
        case 2: return load<std::uint16_t>(a, i);
        case 4: return load<std::uint32_t>(a, i);
        default: return static_cast<double>(load<std::uint64_t>(a, i));
        }
    }
}

std::int32_t npy_as_int32(const NpyArray& a, std::uint64_t i) {
    // 64-bit integers are range-checked as integers, not through double, so values near the int32
    // limits are never rounded.
    if (a.kind == 'i' && a.item_size == 8) {
        const std::int64_t v = load<std::int64_t>(a, i);
        if (v < INT32_MIN || v > INT32_MAX) throw ValueError("tag_id超出32位整数范围");
        return static_cast<std::int32_t>(v);
    }
    if (a.kind == 'u' && a.item_size == 8) {
        const std::uint64_t v = load<std::uint64_t>(a, i);
        if (v > static_cast<std::uint64_t>(INT32_MAX)) throw ValueError("tag_id超出32位整数范围");
        return static_cast<std::int32_t>(v);
    }
    const double d = npy_as_double(a, i);
    // NaN fails this test, because every comparison with it is false; 1e10 is refused as out of
    // range.
    if (!(d >= INT32_MIN && d <= INT32_MAX)) throw ValueError("tag_id超出32位整数范围");
    // A fraction is refused, never cut off.
    if (d != std::trunc(d)) throw ValueError("tag_id 不是整数: " + base_kit::float_repr(d));
    return static_cast<std::int32_t>(d);
}

void npy_to_doubles(const NpyArray& a, std::vector<double>& out) {
    out.resize(static_cast<std::size_t>(a.count));
    // Only native-order 8-byte floats are copied in bulk; every other type goes element by element
    // through npy_as_double.
    if (a.kind == 'f' && a.item_size == 8 && !a.swap) {
        // memcpy's pointers must be valid even for no bytes.
        if (!out.empty()) std::memcpy(out.data(), a.data.data(), out.size() * sizeof(double));
        return;
    }
    for (std::uint64_t i = 0; i < a.count; ++i) out[i] = npy_as_double(a, i);
}

void npy_to_int32s(const NpyArray& a, std::vector<std::int32_t>& out) {
    out.resize(static_cast<std::size_t>(a.count));
    // Only native-order 4-byte signed integers are copied in bulk; any other type goes through
    // npy_as_int32, so a single bad element fails the whole conversion.
    if (a.kind == 'i' && a.item_size == 4 && !a.swap) {
        // memcpy's pointers must be valid even for no bytes.
        if (!out.empty()) std::memcpy(out.data(), a.data.data(), out.size() * sizeof(std::int32_t));
        return;
    }
    for (std::uint64_t i = 0; i < a.count; ++i) out[i] = npy_as_int32(a, i);
}

}  // namespace pack_format
