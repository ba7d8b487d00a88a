#pragma once
// Raw deflate (as ZIP members hold it) of a byte sequence given in pieces,
// compressed block by block on several threads and joined into one stream.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pack_format {

struct DeflatedBytes {
    std::vector<std::string> blocks;  // concatenated, one raw deflate stream
    std::uint32_t crc = 0;            // CRC-32 of the input
    std::uint64_t raw_size = 0;
    std::uint64_t packed_size = 0;
};

// `pieces` are read as one sequence. Each block is primed with the 32 KiB
// before it, so the ratio stays close to a single-threaded deflate.
DeflatedBytes deflate_pieces(const std::vector<std::string_view>& pieces, int level = 6);

}  // namespace pack_format
