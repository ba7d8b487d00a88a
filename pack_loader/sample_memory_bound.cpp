#include "npz_loading.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace pack_loader {

std::uint64_t sample_memory_bound() {
    std::uint64_t memory = UINT64_MAX;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) memory = std::uint64_t(pages) * std::uint64_t(page_size);
    // A process held to less (ulimit -v, -d) would fail its allocations first.
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            memory = std::min<std::uint64_t>(memory, limit.rlim_cur);
    }
    return std::max(kSampleMemoryFloor, memory / 2);
}

}  // namespace pack_loader
