#pragma once
// The samples of one extraction, column by column, as the NPZ members hold them.
#include "pack_format/sample_array.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace pack_writer {

using pack_format::SampleArray;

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
