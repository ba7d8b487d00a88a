#pragma once
// The samples of one extraction, column by column, as the NPZ members hold them.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pack_writer {

struct SampleArray {
    std::vector<double> time_stamp;    // seconds since the Unix epoch (UTC)
    std::vector<std::int32_t> tag_id;
    std::vector<double> value;         // NaN for null and NaN
    std::size_t size() const { return time_stamp.size(); }
    bool empty() const { return time_stamp.empty(); }
};

// Parses COPY CSV text of "epoch,tag_id,value" lines into samples, fed in
// pieces of any size. Lines are trimmed of spaces, CR and LF; empty lines are
// skipped; a field that does not convert takes its fill value (NaN, -1, NaN).
class SampleCsvParser {
public:
    void reserve(std::size_t rows);
    void feed(std::string_view text);
    // Parses a last line without line feed; throws base_kit::ValueError for a
    // line without exactly three fields.
    SampleArray finish();

private:
    void parse_line(std::string_view line);
    SampleArray out_;
    std::vector<char> partial_;
};

}  // namespace pack_writer
