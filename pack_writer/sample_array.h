#pragma once
// The samples of one extraction, column by column, as the NPZ members hold them.
#include "pack_format/sample_array.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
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

// What lies at `from` of a text, at most `max` bytes and at least one while
// any is left: in place, or copied into `scratch`. Called from several
// threads at once, each with its own scratch.
using TextReader = std::function<std::string_view(std::uint64_t from, std::size_t max, std::string& scratch)>;

// The same samples as SampleCsvParser would give for the `total` bytes of
// text, parsed by `threads` threads (0: one per processor) in parts split at
// line feeds, each read `window` bytes at a time. A failing line reports as
// the first failing line would.
SampleArray parse_sample_csv(std::uint64_t total, const TextReader& read, unsigned threads = 0,
                             std::size_t window = std::size_t(4) << 20);

}  // namespace pack_writer
