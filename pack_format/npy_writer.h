#pragma once
// Writing of NPY 1.0 files and NPZ archives of one-dimensional arrays.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>

namespace pack_format {

// The preamble and header text of a one-dimensional C-order array of `length`
// elements, padded so that the data that follows is aligned.
std::string npy_header(std::string_view descr, std::uint64_t length);

// One array of an NPZ archive: stored as "<key>.npy".
struct NpzArray {
    std::string key;
    std::string descr;        // "<f8", "<i4"
    std::uint64_t length = 0;  // elements
    std::string_view data;     // little-endian element bytes
};

template <typename T>
std::string_view bytes_of(const std::vector<T>& v)
{
    return {reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T)};
}

// An NPZ archive built in memory: its members deflated at level 6, in the
// order given, owner read/write, time stamped with the local time now.
QByteArray build_npz(const std::vector<NpzArray>& arrays);

}  // namespace pack_format
