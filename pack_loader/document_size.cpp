#include "document_size.h"

#include "py_text.h"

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
constexpr std::size_t kInline = 15;         // longer texts and keys take a buffer of their own
constexpr std::size_t kMaxDepth = 1001;     // the reader refuses anything deeper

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
    };
    std::vector<Frame> frames;
    std::size_t depth = 0;  // may pass kMaxDepth; frames stop there
    std::uint64_t total = text.size() + kRoot;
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
            }
            break;
        }
        case '[': case '{':
            value();
            total += kContainer;
            if (++depth <= kMaxDepth) frames.push_back({c == '{', c == '{', 0});
            break;
        case ']': case '}':
            if (depth > 0 && depth-- <= frames.size()) frames.pop_back();
            break;
        case ',':
            if (depth > 0 && depth <= frames.size() && frames.back().object) frames.back().expect_key = true;
            break;
        default:  // a number or a word: one value up to the next delimiter
            value();
            while (i + 1 < n && std::string_view(",]}: \t\n\r\"[{").find(text[i + 1]) == std::string_view::npos) ++i;
        }
    }
    return total;
}

void check_document_bytes(const std::string& name, std::uint64_t bytes, std::uint64_t limit) {
    if (bytes > limit) too_large(name, bytes, bytes, limit);
}

std::uint64_t check_document_text(const std::string& name, std::string_view text, std::uint64_t limit) {
    const std::uint64_t need = parsed_document_memory(text);
    if (need > limit) too_large(name, text.size(), need, limit);
    return need;
}

}  // namespace pack_loader
