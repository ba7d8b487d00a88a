#include "deflate_blocks.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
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

// Deflates bytes [start, start + n) of the pieces, primed with up to 32 KiB
// before them; `last` ends the stream.
void deflate_block(const std::vector<std::string_view>& pieces, std::uint64_t start, std::size_t n, bool last,
                   int level, Block& block)
{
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


// The blocks of bytes [from, total) of the pieces, deflated on several
// threads; `finish` ends the stream with the last of them.
std::vector<Block> deflate_range(const std::vector<std::string_view>& pieces, std::uint64_t from, std::uint64_t total,
                                 bool finish, int level)
{
    std::size_t count = from == total ? 1 : std::size_t((total - from + BLOCK_SIZE - 1) / BLOCK_SIZE);
    std::vector<Block> blocks(count);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            const std::uint64_t start = from + std::uint64_t(i) * BLOCK_SIZE;
            const std::size_t n = std::size_t(std::min<std::uint64_t>(BLOCK_SIZE, total - start));
            deflate_block(pieces, start, n, finish && i + 1 == count, level, blocks[i]);
        }
    };
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    std::size_t helpers = std::min<std::size_t>(count, hw) - 1;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < helpers; ++t)
        threads.emplace_back(work);
    work();
    for (auto& t : threads)
        t.join();
    for (Block& b : blocks)
        if (!b.error.empty())
            throw base_kit::Error(b.error);
    return blocks;
}

void add_blocks(DeflatedCounts& out, const std::vector<Block>& blocks)
{
    for (const Block& b : blocks) {
        out.crc = std::uint32_t(crc32_combine(out.crc, b.crc, z_off_t(b.size)));
        out.raw_size += b.size;
        out.packed_size += b.packed.size();
    }
}

}  // namespace

DeflatedBytes deflate_pieces(const std::vector<std::string_view>& pieces, int level)
{
    std::uint64_t total = 0;
    for (std::string_view p : pieces)
        total += p.size();
    std::vector<Block> blocks = deflate_range(pieces, 0, total, true, level);
    DeflatedBytes out;
    out.crc = std::uint32_t(crc32(0L, Z_NULL, 0));
    add_blocks(out, blocks);
    for (Block& b : blocks)
        out.blocks.push_back(std::move(b.packed));
    return out;
}

DeflatedCounts deflate_stream(const std::function<std::size_t(char*, std::size_t)>& read,
                              const std::function<void(std::string_view)>& write, int level)
{
    DeflatedCounts out;
    out.crc = std::uint32_t(crc32(0L, Z_NULL, 0));
    // A window of blocks for every thread, after the 32 KiB that prime the first.
    const std::size_t window = BLOCK_SIZE * std::max(1u, std::thread::hardware_concurrency());
    std::string buffer(DICT_SIZE + window, '\0');
    std::size_t kept = 0;  // bytes of the previous window that prime this one
    for (bool finish = false; !finish;) {
        std::size_t filled = kept;
        while (filled < buffer.size())
            if (const std::size_t n = read(buffer.data() + filled, buffer.size() - filled))
                filled += n;
            else
                break;
        finish = filled < buffer.size();
        if (filled == kept && !finish)
            continue;
        const std::vector<Block> blocks =
            deflate_range({std::string_view(buffer.data(), filled)}, kept, filled, finish, level);
        add_blocks(out, blocks);
        for (const Block& b : blocks)
            write(b.packed);
        kept = std::min(DICT_SIZE, filled);
        std::memmove(buffer.data(), buffer.data() + filled - kept, kept);
    }
    return out;
}

}  // namespace pack_format
