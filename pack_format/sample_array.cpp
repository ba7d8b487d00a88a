/*
 * Counts distinct tag ids, with one flag per value of the id range when that range is small and a
 * sorted copy otherwise.
 */
#include "sample_array.h"

#include <algorithm>

namespace pack_format {

std::size_t distinct_tag_count(const std::vector<std::int32_t>& ids)
{
    if (ids.empty())
        return 0;
    auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
    std::int64_t span = std::int64_t(*hi) - std::int64_t(*lo) + 1;
    // A span of at most 2^24 values gets a flag per value; for example, ids {5, 7, 5} give lo 5,
    // span 3 and a count of 2.
    if (span <= (std::int64_t(1) << 24)) {
        std::vector<bool> seen(std::size_t(span), false);
        std::size_t n = 0;
        for (std::int32_t id : ids) {
            auto k = std::size_t(std::int64_t(id) - *lo);
            if (!seen[k]) {
                seen[k] = true;
                ++n;
            }
        }
        return n;
    }
    std::vector<std::int32_t> copy(ids);
    std::sort(copy.begin(), copy.end());
    return std::size_t(std::unique(copy.begin(), copy.end()) - copy.begin());
}

}  // namespace pack_format
