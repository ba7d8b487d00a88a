#include "npz_loading.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string_view>

namespace pack_loader {
namespace {

// A limit file holds a number of bytes, or "max" (v2) for none.
std::optional<std::uint64_t> limit_in(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    if (!(in >> word)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// Whether one of the parts of list between separators is exactly item.
bool holds_part(std::string_view list, char separator, std::string_view item) {
    for (;;) {
        const std::size_t end = list.find(separator);
        if (list.substr(0, end) == item) return true;
        if (end == std::string_view::npos) return false;
        list.remove_prefix(end + 1);
    }
}

// The smallest limit set on the group or any group above it: a container's
// limit may sit on an ancestor, and a group path from outside the
// container's view ends at the root the container sees.
std::optional<std::uint64_t> smallest_on_path(const std::string& mount, std::string path, const char* file) {
    std::optional<std::uint64_t> smallest;
    // A group outside the process's namespace shows as "/../x" (a group may
    // be named "..data" all the same): only the root is in view.
    if (holds_part(path, '/', "..")) path.clear();
    for (;;) {
        while (!path.empty() && path.back() == '/') path.pop_back();
        if (const auto limit = limit_in(mount + path + "/" + file))
            smallest = std::min(smallest.value_or(UINT64_MAX), *limit);
        if (path.empty()) return smallest;
        const std::size_t slash = path.rfind('/');
        path.erase(slash == std::string::npos ? 0 : slash);
    }
}

}  // namespace

std::optional<std::uint64_t> cgroup_memory_limit(const std::string& root, const std::string& self_cgroup) {
    std::ifstream in(self_cgroup);
    std::optional<std::uint64_t> smallest;
    std::string line;
    while (std::getline(in, line)) {
        // "0::/path" for v2; "7:memory:/path" (controllers may be several) for v1
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        std::optional<std::uint64_t> limit;
        if (line.compare(0, first, "0") == 0 && controllers.empty())
            limit = smallest_on_path(root, path, "memory.max");
        else if (holds_part(controllers, ',', "memory"))
            limit = smallest_on_path(root + "/memory", path, "memory.limit_in_bytes");
        if (limit) smallest = std::min(smallest.value_or(UINT64_MAX), *limit);
    }
    return smallest;
}

std::uint64_t sample_memory_bound(const std::string& cgroup_root, const std::string& self_cgroup) {
    std::uint64_t memory = UINT64_MAX;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) memory = std::uint64_t(pages) * std::uint64_t(page_size);
    // A process held to less (ulimit -v, -d, a container's memory limit) would
    // fail its allocations or be killed first.
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            memory = std::min<std::uint64_t>(memory, limit.rlim_cur);
    }
    if (const auto limit = cgroup_memory_limit(cgroup_root, self_cgroup)) memory = std::min(memory, *limit);
    return std::max(kSampleMemoryFloor, memory / 2);
}

}  // namespace pack_loader
