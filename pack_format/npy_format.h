#pragma once
// Constants of the NPY 1.0 array file format shared by its writer and reader.
#include <cstddef>

namespace pack_format {

inline constexpr char NPY_MAGIC[] = "\x93NUMPY";
inline constexpr std::size_t NPY_MAGIC_SIZE = 6;
inline constexpr unsigned char NPY_MAJOR_VERSION = 1;
inline constexpr unsigned char NPY_MINOR_VERSION = 0;
// Bytes before the header text: magic, two version bytes, little-endian uint16 length.
inline constexpr std::size_t NPY_PREAMBLE_SIZE = 10;
// NumPy aligns the data to this many bytes.
inline constexpr std::size_t NPY_ALIGNMENT = 64;

inline constexpr char NPY_DESCR_F8[] = "<f8";
inline constexpr char NPY_DESCR_I4[] = "<i4";

}  // namespace pack_format
