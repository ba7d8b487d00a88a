#pragma once
// Reading one NPY array (format versions 1.0 to 3.0). The header is parsed as
// a literal, never evaluated; object and structured arrays are refused; the
// element count times the item size must match the data exactly.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pack_format {

struct NpyArray {
    char kind = 0;           // 'f', 'i', 'u' or 'b'
    int item_size = 0;       // bytes per element
    bool swap = false;       // stored in the other byte order than the machine's
    bool fortran_order = false;
    std::vector<std::uint64_t> shape;  // empty for a 0-d array
    std::uint64_t count = 0;           // product of shape (1 for 0-d)
    std::string_view data;             // count * item_size bytes, inside the input
};

// Parses the bytes of one .npy member; the result points into `bytes`.
// Throws base_kit::ValueError with a description of the fault.
NpyArray parse_npy(std::string_view bytes);
// A temporary string would be gone before the result is read.
NpyArray parse_npy(std::string&&) = delete;

// For reading a member piece by piece: the length of its preamble and header,
// told by its first 12 bytes (or all of a shorter member); and the array that
// the preamble and header at the start of `head` describe for a member of
// total_bytes, with data left empty. Both throw as parse_npy.
std::size_t npy_header_size(std::string_view start);
NpyArray parse_npy_header(std::string_view head, std::uint64_t total_bytes);

// Element i of the array converted by value.
double npy_as_double(const NpyArray& array, std::uint64_t i);
// Floats are truncated toward zero; values outside int32 (and NaN) throw.
std::int32_t npy_as_int32(const NpyArray& array, std::uint64_t i);

// Whole-array conversions, element by element, into `out` (resized to count).
void npy_to_doubles(const NpyArray& array, std::vector<double>& out);
void npy_to_int32s(const NpyArray& array, std::vector<std::int32_t>& out);

}  // namespace pack_format
