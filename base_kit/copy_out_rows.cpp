/*
 * Holds rows of COPY's text format in one growing malloc'd buffer. append copies bytes in,
 * prefaults pages ahead of the text, counts line feeds and records a mark at the start of every
 * ROWS_PER_MARK-th row. finish closes an unterminated last row and trims the buffer. line jumps to
 * the nearest earlier mark and scans forward from it, line_after continues from a view that line
 * returned, and fields splits a row on bare tabs and unescapes each field.
 */
#include "copy_out_rows.h"

#include "prefault.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace base_kit {

namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// -1 marks a character that is not a hex digit; callers test for >= 0 before using the value.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One field as COPY reads it back: \N alone is NULL; \b \f \n \r \t \v, octal and
// hexadecimal escapes stand for their byte, any other escaped character for itself.
std::optional<std::string> unescaped(std::string_view raw)
{
    // Only the whole field \N is NULL; a \N inside a longer field reaches the default branch and
    // yields N.
    if (raw == "\\N")
        return std::nullopt;
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        // A backslash as the last byte has nothing after it to escape, so it is kept as itself.
        if (c != '\\' || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        c = raw[++i];
        switch (c) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        // \x takes one or two hex digits: \x41 gives 'A', \x4g gives byte 4 followed by g, and \x
        // with no digit gives x.
        case 'x':
            if (i + 1 < raw.size() && hex_value(raw[i + 1]) >= 0) {
                int value = hex_value(raw[++i]);
                if (i + 1 < raw.size() && hex_value(raw[i + 1]) >= 0)
                    value = value * 16 + hex_value(raw[++i]);
                out += char(value);
            } else {
                out += 'x';
            }
            break;
        default:
            // Up to three octal digits, masked to one byte: \101 gives 'A', and \777 (511) becomes
            // 0377.
            if (is_octal(c)) {
                int value = c - '0';
                for (int digits = 1; digits < 3 && i + 1 < raw.size() && is_octal(raw[i + 1]); ++digits)
                    value = value * 8 + (raw[++i] - '0');
                out += char(value & 0377);
            } else {
                out += c;
            }
        }
    }
    return out;
}

}  // namespace

CopyOutRows::~CopyOutRows()
{
    std::free(text_);
}

CopyOutRows::CopyOutRows(CopyOutRows&& other) noexcept
    : text_(std::exchange(other.text_, nullptr)),
      used_(std::exchange(other.used_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      rows_(std::exchange(other.rows_, 0)),
      populated_(std::exchange(other.populated_, 0)),
      marks_(std::move(other.marks_))
{
    // A moved-from vector is only valid, not guaranteed empty, so clear() leaves the source like a
    // fresh object.
    other.marks_.clear();
}

CopyOutRows& CopyOutRows::operator=(CopyOutRows&& other) noexcept
{
    // Self-move is skipped, because freeing text_ first would lose the very buffer being taken.
    if (this != &other) {
        std::free(text_);
        text_ = std::exchange(other.text_, nullptr);
        used_ = std::exchange(other.used_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        rows_ = std::exchange(other.rows_, 0);
        populated_ = std::exchange(other.populated_, 0);
        marks_ = std::move(other.marks_);
        other.marks_.clear();
    }
    return *this;
}

void CopyOutRows::append(const char* data, std::size_t size)
{
    if (size == 0)
        return;
    if (size > capacity_ - used_) {
        // Keeps used_ + size within a quarter of SIZE_MAX, so the sums below cannot wrap.
        if (size > SIZE_MAX / 4 || used_ > SIZE_MAX / 4 - size)
            throw std::bad_alloc();
        // Growth at least doubles and starts at 64 KiB: 100 bytes into an empty object reserve
        // 65536, and a full 65536-byte buffer grows to 131072.
        const std::size_t wanted = std::max({used_ + size, 2 * capacity_, std::size_t(64) << 10});
        void* grown = std::realloc(text_, wanted);
        if (!grown)
            throw std::bad_alloc();
        text_ = static_cast<char*>(grown);
        capacity_ = wanted;
        // A buffer that moved has its pages beyond the text yet to be taken.
        populated_ = used_;
    }
    // For example, 100 bytes into a fresh 65536-byte buffer give until = min(65536, 0 + 1 MiB) =
    // 65536, so the whole buffer is prefaulted at once.
    if (used_ + size > populated_) {
        // Pages taken a megabyte at a time: far cheaper than a fault per page on a
        // virtual machine, and never much beyond the text.
        const std::size_t until = std::min(capacity_, used_ + std::max(size, POPULATE_STEP));
        prefault(text_ + populated_, until - populated_);
        populated_ = until;
    }
    char* const start = text_ + used_;
    std::memcpy(start, data, size);
    const char* const end = start + size;
    // Only the new bytes are scanned; a row cut between calls is counted when its line feed
    // arrives, and the 64th line feed records the start of row 64.
    for (const char* p = start; p < end;) {
        const void* feed = std::memchr(p, '\n', std::size_t(end - p));
        if (!feed)
            break;
        p = static_cast<const char*>(feed) + 1;
        if (++rows_ % ROWS_PER_MARK == 0)
            marks_.push_back(std::uint64_t(p - text_));
    }
    used_ += size;
}

void CopyOutRows::finish()
{
    // Appending the missing line feed also counts that row, so every row, the last included, ends
    // with a line feed for line() to find.
    if (used_ > 0 && text_[used_ - 1] != '\n')
        append("\n", 1);
    if (used_ == 0) {
        std::free(std::exchange(text_, nullptr));
        capacity_ = 0;
    } else if (used_ < capacity_) {
        // A failed shrink keeps the larger buffer, which still holds the text.
        if (void* fitted = std::realloc(text_, used_)) {
            text_ = static_cast<char*>(fitted);
            capacity_ = used_;
        }
    }
    marks_.shrink_to_fit();
}

std::string_view CopyOutRows::line(std::size_t row) const
{
    // Row 130 starts from marks_[1], the start of row 128, and skips two line feeds; rows 0 to 63
    // start from the beginning of the buffer.
    const std::size_t mark = row / ROWS_PER_MARK;
    const char* start = text_ + (mark ? std::size_t(marks_[mark - 1]) : 0);
    for (std::size_t skipped = mark * ROWS_PER_MARK; skipped < row; ++skipped)
        start = static_cast<const char*>(std::memchr(start, '\n', std::size_t(text_ + used_ - start))) + 1;
    // The line feed is found for any row below size(), because rows_ counts line feeds.
    const auto* feed = static_cast<const char*>(std::memchr(start, '\n', std::size_t(text_ + used_ - start)));
    return std::string_view(start, std::size_t(feed - start));
}

std::string_view CopyOutRows::line_after(std::string_view line) const
{
    // Steps over the line feed that ends `line`, so `line` must be a view into this object's
    // buffer, not a copy of its text.
    const char* start = line.data() + line.size() + 1;
    const auto* feed = static_cast<const char*>(std::memchr(start, '\n', std::size_t(text_ + used_ - start)));
    return std::string_view(start, std::size_t(feed - start));
}

std::vector<std::optional<std::string>> CopyOutRows::fields(std::string_view line)
{
    std::vector<std::optional<std::string>> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        // An escaped character, a tab included, belongs to the field.
        while (end < line.size() && line[end] != '\t')
            end += line[end] == '\\' && end + 1 < line.size() ? 2 : 1;
        out.push_back(unescaped(line.substr(start, end - start)));
        // An empty line gives one empty field, and a trailing tab gives an empty last field: "a\t"
        // yields "a" and "".
        if (end >= line.size())
            return out;
        start = end + 1;
    }
}

}  // namespace base_kit
