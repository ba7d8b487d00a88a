#pragma once
// Rows in COPY's text format, kept as the server sent them: one buffer of text
// and where every 64th row starts. Many rows cost their text and nothing per
// cell; a row's fields are split and unescaped only when it is read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base_kit {

class CopyOutRows {
public:
    CopyOutRows() = default;
    ~CopyOutRows();
    CopyOutRows(CopyOutRows&& other) noexcept;
    CopyOutRows& operator=(CopyOutRows&& other) noexcept;
    CopyOutRows(const CopyOutRows&) = delete;
    CopyOutRows& operator=(const CopyOutRows&) = delete;

    // Appends text of rows that each end with a line feed, cut anywhere between calls.
    // Throws std::bad_alloc when the text does not fit in memory.
    void append(const char* data, std::size_t size);
    // After the last append: text after the last line feed is a row of its own, and
    // the buffer gives back what it holds beyond the text.
    void finish();

    std::size_t size() const { return rows_; }
    std::size_t text_bytes() const { return used_; }
    // Row `row` (below size()) without its line feed.
    std::string_view line(std::size_t row) const;
    // The row after `line`, a row of this object other than the last.
    std::string_view line_after(std::string_view line) const;

    // The fields of one row, unescaped; nullopt for NULL (\N).
    static std::vector<std::optional<std::string>> fields(std::string_view line);

private:
    static constexpr std::size_t ROWS_PER_MARK = 64;
    static constexpr std::size_t POPULATE_STEP = std::size_t(1) << 20;

    char* text_ = nullptr;  // malloc'd: growing a large buffer remaps it instead of copying
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
    std::size_t rows_ = 0;  // line feeds in the text
    std::size_t populated_ = 0;  // bytes of the buffer whose pages are taken
    // marks_[k] is where row (k + 1) * ROWS_PER_MARK starts: a row is found by
    // reading past fewer than ROWS_PER_MARK line feeds.
    std::vector<std::uint64_t> marks_;
};

}  // namespace base_kit
