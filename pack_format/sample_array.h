#pragma once
// The samples of one NPZ sample file, one column per member: what the export
// writes and the import reads back.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pack_format {

struct SampleArray {
    std::vector<double> time_stamp;  // seconds since the Unix epoch (UTC)
    std::vector<std::int32_t> tag_id;
    std::vector<double> value;       // NaN for a null value (and for NaN itself)
    std::size_t size() const { return time_stamp.size(); }
    bool empty() const { return time_stamp.empty(); }
};

// How many different ids there are, in memory of at most a few bytes per id
// whatever the ids are (a hash set would cost ten times the column).
std::size_t distinct_tag_count(const std::vector<std::int32_t>& ids);

}  // namespace pack_format
