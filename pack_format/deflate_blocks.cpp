#include "deflate_blocks.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include "base_kit/errors.h"
#include <thread>

namespace pack_format {

namespace {

constexpr std::size_t BLOCK_SIZE = std::size_t(1) << 20;
constexpr std::size_t DICT_SIZE = 32768;

// Copies bytes [from, from + n) of the logical concatenation into out.
void gather(const std::vector<std::string_view>& pieces, std::uint64_t from, std::size_t n, std::string& out)
{
    out.clear();
    std::uint64_t base = 0;
    for (std::string_view p : pieces) {
        if (n == 0)
            break;
        std::uint64_t end = base + p.size();
        if (from < end) {
            std::size_t off = std::size_t(from - base);
            std::size_t take = std::min<std::size_t>(n, p.size() - off);
            out.append(p.data() + off, take);
            from += take;
            n -= take;
        }
        base = end;
    }
}

struct Block {
    std::string packed;
    std::uint32_t crc = 0;
    std::size_t size = 0;
    std::string error;
};

void deflate_block(const std::vector<std::string_view>& pieces, std::uint64_t total, std::size_t index, int level,
                   Block& block)
{
    std::uint64_t start = std::uint64_t(index) * BLOCK_SIZE;
    std::size_t n = std::size_t(std::min<std::uint64_t>(BLOCK_SIZE, total - start));
    std::size_t dict_n = std::size_t(std::min<std::uint64_t>(DICT_SIZE, start));
    std::string buf;
    buf.reserve(dict_n + n);
    gather(pieces, start - dict_n, dict_n + n, buf);

    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        block.error = "deflateInit2 failed";
        return;
    }
    if (dict_n)
        deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(buf.data()), uInt(dict_n));
    bool last = start + n == total;
    block.packed.resize(deflateBound(&zs, uLong(n)) + 16);
    zs.next_in = reinterpret_cast<Bytef*>(buf.data() + dict_n);
    zs.avail_in = uInt(n);
    zs.next_out = reinterpret_cast<Bytef*>(block.packed.data());
    zs.avail_out = uInt(block.packed.size());
    // A sync flush ends every block but the last on a byte boundary, so the
    // blocks concatenate into one valid stream.
    int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
    if ((last && rc != Z_STREAM_END) || (!last && rc != Z_OK) || zs.avail_in != 0)
        block.error = "deflate failed";
    block.packed.resize(zs.total_out);
    // Held until the whole member is written: keep what it holds, not its bound.
    block.packed.shrink_to_fit();
    deflateEnd(&zs);
    block.crc = std::uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(buf.data() + dict_n), uInt(n)));
    block.size = n;
}

}  // namespace

DeflatedBytes deflate_pieces(const std::vector<std::string_view>& pieces, int level)
{
    std::uint64_t total = 0;
    for (std::string_view p : pieces)
        total += p.size();
    std::size_t count = total == 0 ? 1 : std::size_t((total + BLOCK_SIZE - 1) / BLOCK_SIZE);
    std::vector<Block> blocks(count);

    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++)
            deflate_block(pieces, total, i, level, blocks[i]);
    };
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    std::size_t helpers = std::min<std::size_t>(count, hw) - 1;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < helpers; ++t)
        threads.emplace_back(work);
    work();
    for (auto& t : threads)
        t.join();

    DeflatedBytes out;
    out.raw_size = total;
    out.crc = std::uint32_t(crc32(0L, Z_NULL, 0));
    for (Block& b : blocks) {
        if (!b.error.empty())
            throw base_kit::Error(b.error);
        out.crc = std::uint32_t(crc32_combine(out.crc, b.crc, z_off_t(b.size)));
        out.packed_size += b.packed.size();
        out.blocks.push_back(std::move(b.packed));
    }
    return out;
}

}  // namespace pack_format
