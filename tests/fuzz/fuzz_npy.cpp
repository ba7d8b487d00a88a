// One NPY member: parsed, then converted as the import converts its columns.
#include "errors.h"
#include "npy_reader.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        const pack_format::NpyArray array = pack_format::parse_npy(bytes);
        std::vector<double> doubles;
        pack_format::npy_to_doubles(array, doubles);
        std::vector<std::int32_t> ints;
        pack_format::npy_to_int32s(array, ints);
    } catch (const base_kit::Error&) {
    }
    return 0;
}
