// One sample file, read from a file and from memory: both ways refuse it or
// give the same samples.
#include "errors.h"
#include "fuzz_support.h"
#include "npz_loading.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

template <typename T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

}  // namespace

// The smallest machine's bound, so that the replay's 512 MiB allocation limit holds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using pack_loader::SampleArray;
    const std::string path = fuzz::write_input("sample.npz", data, size);
    std::optional<SampleArray> from_file;
    try {
        from_file = pack_loader::load_npz_file(path, pack_loader::kSampleMemoryFloor);
    } catch (const base_kit::Error&) {
    }
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&bytes);
    std::optional<SampleArray> from_memory;
    try {
        from_memory = pack_loader::load_npz_file(buffer, pack_loader::kSampleMemoryFloor);
    } catch (const base_kit::Error&) {
    }
    if (from_file.has_value() != from_memory.has_value()) fuzz::fail("file and memory disagree on refusing");
    if (from_file && !(same_bytes(from_file->time_stamp, from_memory->time_stamp) &&
                       same_bytes(from_file->tag_id, from_memory->tag_id) &&
                       same_bytes(from_file->value, from_memory->value)))
        fuzz::fail("file and memory give different samples");
    return 0;
}
