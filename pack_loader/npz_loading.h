#pragma once
// Reading a sample file (an NPZ archive of the arrays time_stamp, tag_id and
// value) from a path or from an in-memory buffer.
#include "sample_array.h"

#include <cstdint>
#include <string>

class QIODevice;

namespace pack_loader {

// Throws base_kit::FileError "文件不存在: <path>" when nothing is at the path,
// base_kit::ValueError "文件必须是npz格式: <path>" for another suffix,
// "npz文件缺少必需字段: ['time_stamp', ...]" for missing arrays, and
// base_kit::Error subclasses describing any other fault.
// What the arrays of a row take in memory.
constexpr std::uint64_t kSampleRowBytes = sizeof(double) + sizeof(std::int32_t) + sizeof(double);
// memory_limit bounds the bytes its arrays take (their full length, also
// when one element is repeated), checked against the members' declared
// sizes before each is read: ValueError "样本文件展开后过大: …" beyond it.
SampleArray load_npz_file(const std::string& filepath, std::uint64_t memory_limit = UINT64_MAX);
// The device holds the whole archive; it is read, neither kept nor closed.
SampleArray load_npz_file(QIODevice& buffer, std::uint64_t memory_limit = UINT64_MAX);

}  // namespace pack_loader
