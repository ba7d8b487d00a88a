/*
 * Parses sample CSV text, with time stamp, tag id and value per line, into three column vectors.
 * SampleCsvParser does this incrementally; parse_sample_csv does it in parallel from a
 * random-access TextReader. The parallel path splits the text at line starts and counts each
 * part's non-blank lines on threads. The counts become starting rows, the columns are sized once,
 * and each part then parses straight into its own slice. Fields that fail to convert become NaN or
 * -1; only a wrong field count or a short read throws.
 */
#include "sample_array.h"

#include "base_kit/errors.h"
#include "base_kit/prefault.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

namespace pack_writer {

namespace {

bool is_trim(char c)
{
    return c == ' ' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_trim(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_trim(s.back()))
        s.remove_suffix(1);
    return s;
}

// Text that does not convert whole gives NaN. An exponent too large, as in "1e400", goes to
// strtod, which gives infinity.
double to_double(std::string_view f)
{
    double v = 0;
    const char* b = f.data();
    const char* e = b + f.size();
    // from_chars takes no leading "+", which the decimal conversion accepts.
    if (b != e && *b == '+' && e - b > 1 && b[1] != '-')
        ++b;
    auto r = std::from_chars(b, e, v);
    if (r.ec == std::errc::result_out_of_range && r.ptr == e)
        return std::strtod(std::string(f).c_str(), nullptr);
    if (r.ec != std::errc() || r.ptr != e)
        return std::numeric_limits<double>::quiet_NaN();
    return v;
}

// Anything that is not a whole int32 gives -1, including "", "1.5" and "3000000000".
std::int32_t to_int(std::string_view f)
{
    std::int32_t v = 0;
    const char* b = f.data();
    const char* e = b + f.size();
    if (b != e && *b == '+' && e - b > 1 && b[1] != '-')
        ++b;
    auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e)
        return -1;
    return v;
}

// One trimmed, non-empty line into its three values.
void parse_fields(std::string_view line, double& time_stamp, std::int32_t& tag_id, double& value)
{
    // Exactly two commas: "1,2" and "1,2,3,4" both throw, quoting at most 200 characters of the
    // line.
    std::size_t c1 = line.find(',');
    std::size_t c2 = c1 == std::string_view::npos ? c1 : line.find(',', c1 + 1);
    if (c2 == std::string_view::npos || line.find(',', c2 + 1) != std::string_view::npos)
        throw base_kit::ValueError("CSV行字段数不是3: " + std::string(line.substr(0, 200)));
    time_stamp = to_double(line.substr(0, c1));
    tag_id = to_int(line.substr(c1 + 1, c2 - c1 - 1));
    value = to_double(line.substr(c2 + 1));
}

// Calls on_line for each line of text fed in pieces of any size; a line cut
// between pieces is joined in `partial` first.
template <typename OnLine>
void feed_lines(std::vector<char>& partial, std::string_view text, OnLine&& on_line)
{
    while (!text.empty()) {
        // A carriage return before the line feed stays in the line; parse_line trims it.
        const void* nl = std::memchr(text.data(), '\n', text.size());
        if (!nl) {
            partial.insert(partial.end(), text.begin(), text.end());
            return;
        }
        std::size_t n = std::size_t(static_cast<const char*>(nl) - text.data());
        if (partial.empty()) {
            on_line(text.substr(0, n));
        } else {
            partial.insert(partial.end(), text.begin(), text.begin() + long(n));
            on_line(std::string_view(partial.data(), partial.size()));
            partial.clear();
        }
        text.remove_prefix(n + 1);
    }
}

// The last line needs no line feed.
template <typename OnLine>
void finish_lines(std::vector<char>& partial, OnLine&& on_line)
{
    if (!partial.empty())
        on_line(std::string_view(partial.data(), partial.size()));
    partial.clear();
}

// Where the line holding byte `from` ends (after its line feed), or total.
std::uint64_t next_line_start(std::uint64_t from, std::uint64_t total, const TextReader& read, std::size_t window)
{
    // For the text "ab\ncd\n", from 3 gives 6 and from 2 gives 3.
    std::string scratch;
    while (from < total) {
        std::string_view piece = read(from, std::size_t(std::min<std::uint64_t>(window, total - from)), scratch);
        // A reader returning nothing before total throws, so a short source never makes this loop
        // spin.
        if (piece.empty())
            throw base_kit::Error("读取COPY数据失败: 数据比写入的短");
        if (const void* nl = std::memchr(piece.data(), '\n', piece.size()))
            return from + std::uint64_t(static_cast<const char*>(nl) - piece.data()) + 1;
        from += piece.size();
    }
    return total;
}

template <typename OnLine>
void for_each_line(std::uint64_t begin, std::uint64_t end, const TextReader& read, std::size_t window,
                   OnLine&& on_line)
{
    std::string scratch;
    std::vector<char> partial;
    while (begin < end) {
        std::string_view piece = read(begin, std::size_t(std::min<std::uint64_t>(window, end - begin)), scratch);
        if (piece.empty())
            throw base_kit::Error("读取COPY数据失败: 数据比写入的短");
        feed_lines(partial, piece, on_line);
        begin += piece.size();
    }
    finish_lines(partial, on_line);
}

// A column of n elements, its pages taken in one call before the first touch.
template <typename T>
void sized_column(std::vector<T>& column, std::size_t n)
{
    // The pages are reserved and prefaulted before the resize zero-fills them.
    column.reserve(n);
    base_kit::prefault(column.data(), n * sizeof(T));
    column.resize(n);
}

// Runs work(i) for i in [0, n) on n threads, the caller's among them; parts
// that get no thread of their own run on the caller's.
template <typename Work>
void run_parts(std::size_t n, Work&& work)
{
    // If a thread cannot start, the parts left without one run on the caller after part 0. Both
    // callers catch inside work, so no exception leaves a helper thread.
    std::vector<std::thread> helpers;
    std::size_t started = 1;
    try {
        for (; started < n; ++started)
            helpers.emplace_back([&work, started] { work(started); });
    } catch (const std::system_error&) {
    }
    work(0);
    for (std::size_t i = started; i < n; ++i)
        work(i);
    for (std::thread& t : helpers)
        t.join();
}

}  // namespace

void SampleCsvParser::reserve(std::size_t rows)
{
    out_.time_stamp.reserve(rows);
    out_.tag_id.reserve(rows);
    out_.value.reserve(rows);
}

void SampleCsvParser::parse_line(std::string_view line)
{
    line = trim(line);
    if (line.empty())
        return;
    double time_stamp = 0;
    std::int32_t tag_id = 0;
    double value = 0;
    parse_fields(line, time_stamp, tag_id, value);
    out_.time_stamp.push_back(time_stamp);
    out_.tag_id.push_back(tag_id);
    out_.value.push_back(value);
}

void SampleCsvParser::feed(std::string_view text)
{
    feed_lines(partial_, text, [this](std::string_view line) { parse_line(line); });
}

SampleArray SampleCsvParser::finish()
{
    finish_lines(partial_, [this](std::string_view line) { parse_line(line); });
    // Moves the columns out; finish_lines has already emptied the carried partial line.
    return std::move(out_);
}

SampleArray parse_sample_csv(std::uint64_t total, const TextReader& read, unsigned threads, std::size_t window)
{
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    window = std::max<std::size_t>(window, 1);
    // Parts of at least a few windows each, split just after a line feed.
    std::uint64_t parts = std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, total / (4 * window)));
    std::vector<std::uint64_t> bounds{0};
    for (std::uint64_t i = 1; i < parts; ++i)
        bounds.push_back(std::max(bounds.back(), next_line_start(total * i / parts, total, read, window)));
    bounds.push_back(total);
    const std::size_t n = bounds.size() - 1;

    // The rows of each part are counted first, so that each parses into its place.
    std::vector<std::uint64_t> rows(n + 1, 0);
    std::vector<std::exception_ptr> failures(n);
    run_parts(n, [&](std::size_t i) {
        try {
            for_each_line(bounds[i], bounds[i + 1], read, window, [&](std::string_view line) {
                if (!trim(line).empty())
                    ++rows[i + 1];
            });
        } catch (...) {
            failures[i] = std::current_exception();
        }
    });
    // A read failure in the count pass is rethrown before any column is allocated.
    for (const std::exception_ptr& f : failures)
        if (f)
            std::rethrow_exception(f);
    for (std::size_t i = 0; i < n; ++i)
        rows[i + 1] += rows[i];

    SampleArray out;
    sized_column(out.time_stamp, std::size_t(rows[n]));
    sized_column(out.tag_id, std::size_t(rows[n]));
    sized_column(out.value, std::size_t(rows[n]));
    run_parts(n, [&](std::size_t i) {
        std::size_t at = std::size_t(rows[i]);
        try {
            for_each_line(bounds[i], bounds[i + 1], read, window, [&](std::string_view line) {
                line = trim(line);
                if (line.empty())
                    return;
                // Both passes skip the same blank lines, so at runs from rows[i] to rows[i + 1].
                // Each thread writes only its own slice.
                parse_fields(line, out.time_stamp[at], out.tag_id[at], out.value[at]);
                ++at;
            });
        } catch (...) {
            failures[i] = std::current_exception();
        }
    });
    // Parts come in order, so the first failure is the first failing line's.
    for (const std::exception_ptr& f : failures)
        if (f)
            std::rethrow_exception(f);
    return out;
}

}  // namespace pack_writer
