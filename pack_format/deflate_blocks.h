#pragma once
// Raw deflate (as ZIP members hold it) of a byte sequence given in pieces,
// compressed block by block on several threads and joined into one stream.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pack_format {

struct DeflatedCounts {
    std::uint32_t crc = 0;  // CRC-32 of the input
    std::uint64_t raw_size = 0;
    std::uint64_t packed_size = 0;
};

struct DeflatedBytes : DeflatedCounts {
    std::vector<std::string> blocks;  // concatenated, one raw deflate stream
};

// `pieces` are read as one sequence. Each block is primed with the 32 KiB
// before it, so the ratio stays close to a single-threaded deflate.
DeflatedBytes deflate_pieces(const std::vector<std::string_view>& pieces, int level = 6);

// The same for bytes of any length taken from `read` (0 at their end), the
// stream handed to `write` a window at a time: memory stays a few blocks per
// thread, whatever the length.
DeflatedCounts deflate_stream(const std::function<std::size_t(char*, std::size_t)>& read,
                              const std::function<void(std::string_view)>& write, int level = 6);

}  // namespace pack_format
