#pragma once
// Reading a sample file (an NPZ archive of the arrays time_stamp, tag_id and
// value) from a path or from an in-memory buffer.
#include "sample_array.h"

#include <cstdint>
#include <optional>
#include <string>

class QIODevice;

namespace pack_loader {

// Throws base_kit::FileError "文件不存在: <path>" when nothing is at the path,
// base_kit::ValueError "文件必须是npz格式: <path>" for another suffix,
// "npz文件缺少必需字段: ['time_stamp', ...]" for missing arrays, and
// base_kit::Error subclasses describing any other fault.
// What the arrays of a row take in memory.
constexpr std::uint64_t kSampleRowBytes = sizeof(double) + sizeof(std::int32_t) + sizeof(double);

// What the arrays of one sample file may take: half of the machine's memory
// (or of what the process may map, or of its control group's memory limit,
// when it is held to less), never below kSampleMemoryFloor. The export holds
// a whole chunk's arrays and its sample file at once, so every file it wrote
// on a machine of the same size fits. The control group is found through the
// process's group file and the groups' mount (tests give fakes).
constexpr std::uint64_t kSampleMemoryFloor = std::uint64_t{256} << 20;
std::uint64_t sample_memory_bound(const std::string& cgroup_root = "/sys/fs/cgroup",
                                  const std::string& self_cgroup = "/proc/self/cgroup");
// The smallest memory limit on the process's control group or any group above
// it: memory.max (v2) or memory/…/memory.limit_in_bytes (v1) under root, the
// groups named by the lines of self_cgroup. Nothing when none is set.
std::optional<std::uint64_t> cgroup_memory_limit(const std::string& root, const std::string& self_cgroup);

// memory_limit bounds the bytes the arrays take, kSampleRowBytes a row
// (one-element arrays at their full length). It is checked against the rows
// the NPY headers declare before any array is allocated: ValueError
// "样本文件展开后过大: …" beyond it. The arrays then grow with the bytes that
// really inflate, converted piece by piece, never holding a raw copy.
SampleArray load_npz_file(const std::string& filepath, std::uint64_t memory_limit = sample_memory_bound());
// The device holds the whole archive; it is read, neither kept nor closed.
SampleArray load_npz_file(QIODevice& buffer, std::uint64_t memory_limit = sample_memory_bound());

}  // namespace pack_loader
