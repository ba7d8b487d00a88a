#include "document_size.h"

#include "json_text.h"
#include "py_text.h"

#include <algorithm>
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
constexpr std::uint64_t kBigInteger = 48;   // an integer beyond 64 bits: its digits kept again
// The import holds one value of a row (five levels down in a configuration
// document) this many times more while it sends it: the record's copy, the
// server text, the statement's parameter and the client library's buffer,
// grown by doubling.
constexpr std::uint64_t kImportCopies = 5;
constexpr std::size_t kRowDepth = 5;
// The server text writes an infinity as a number of 313 characters.
constexpr std::uint64_t kInfinityText = 313;
constexpr std::size_t kInline = 15;         // longer texts and keys take a buffer of their own
// Deeper lists and objects are kept as their text: one more copy of it.
constexpr std::size_t kTreeDepth = base_kit::json_tree_depth;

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

std::uint64_t parsed_document_memory(std::string_view text) {
    struct Frame {
        bool object;
        bool expect_key;
        std::uint64_t members;
        std::uint64_t from;  // where its text starts, counted as the server text grows
    };
    std::vector<Frame> frames;
    std::size_t depth = 0;  // may pass kTreeDepth; frames stop there
    std::size_t deepest = 0;
    std::size_t kept_from = 0;  // where the text of a value past the tree starts
    std::uint64_t total = text.size() + kRoot;
    std::uint64_t grown = 0;    // what the infinities so far add to the server text
    std::uint64_t largest = 0;  // the longest text of one value
    // Of a value in a row: one within kRowDepth levels, or a list or object opened below them.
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
        case ' ': case '\t': case '\n': case '\r': case ':':
            break;
        case '"': {
            const std::size_t start = ++i;
            while (i < n && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
            const std::size_t length = std::min(i, n) - start;
            const bool key = depth > 0 && depth <= frames.size() && frames.back().object && frames.back().expect_key;
            if (key) {
                frames.back().expect_key = false;
                total += buffer_of(length);
            } else {
                value();
                total += kString + buffer_of(length);
                longest(length, depth);
            }
            break;
        }
        case '[': case '{':
            value();
            total += kContainer;
            if (++depth <= kTreeDepth) frames.push_back({c == '{', c == '{', 0, i + grown});
            if (depth == kTreeDepth + 1) kept_from = i;
            deepest = std::max(deepest, depth);
            break;
        case ']': case '}':
            if (depth == kTreeDepth + 1) total += buffer_of(i + 1 - kept_from);
            if (depth > 0 && depth <= frames.size()) {
                longest(i + grown + 1 - frames.back().from, depth - 1);
                frames.pop_back();
            }
            if (depth > 0) --depth;
            break;
        case ',':
            if (depth > 0 && depth <= frames.size() && frames.back().object) frames.back().expect_key = true;
            break;
        default: {  // a number or a word: one value up to the next delimiter
            value();
            const std::size_t from = i;
            while (i + 1 < n && std::string_view(",]}: \t\n\r\"[{").find(text[i + 1]) == std::string_view::npos) ++i;
            const std::string_view word = text.substr(from, i + 1 - from);
            if (word.size() > 19 && word.find_first_not_of("-0123456789") == std::string_view::npos)
                total += kBigInteger + buffer_of(word.size());
            if (word == "Infinity" || word == "-Infinity") grown += kInfinityText - word.size();
            longest(word.size(), depth);
        }
        }
    }
    // A bit per open level for the reader and for a walk's reader and writer,
    // in vectors grown by doubling.
    return total + deepest + kImportCopies * largest;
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
