#include "sample_array.h"

#include "base_kit/errors.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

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
    std::size_t c1 = line.find(',');
    std::size_t c2 = c1 == std::string_view::npos ? c1 : line.find(',', c1 + 1);
    if (c2 == std::string_view::npos || line.find(',', c2 + 1) != std::string_view::npos)
        throw base_kit::ValueError("CSV行字段数不是3: " + std::string(line.substr(0, 200)));
    out_.time_stamp.push_back(to_double(line.substr(0, c1)));
    out_.tag_id.push_back(to_int(line.substr(c1 + 1, c2 - c1 - 1)));
    out_.value.push_back(to_double(line.substr(c2 + 1)));
}

void SampleCsvParser::feed(std::string_view text)
{
    while (!text.empty()) {
        const void* nl = std::memchr(text.data(), '\n', text.size());
        if (!nl) {
            partial_.insert(partial_.end(), text.begin(), text.end());
            return;
        }
        std::size_t n = std::size_t(static_cast<const char*>(nl) - text.data());
        if (partial_.empty()) {
            parse_line(text.substr(0, n));
        } else {
            partial_.insert(partial_.end(), text.begin(), text.begin() + long(n));
            parse_line(std::string_view(partial_.data(), partial_.size()));
            partial_.clear();
        }
        text.remove_prefix(n + 1);
    }
}

SampleArray SampleCsvParser::finish()
{
    if (!partial_.empty()) {
        parse_line(std::string_view(partial_.data(), partial_.size()));
        partial_.clear();
    }
    return std::move(out_);
}

}  // namespace pack_writer
