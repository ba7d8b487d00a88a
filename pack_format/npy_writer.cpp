#include "npy_writer.h"

#include "deflate_blocks.h"
#include "npy_format.h"
#include "zip_writer.h"

#include <QBuffer>

#include <algorithm>
#include <limits>

namespace pack_format {

namespace {

// Local and central header of a member with ZIP64 extra fields, beyond its
// name twice; and the end records.
constexpr std::uint64_t ZIP_MEMBER_OVERHEAD = 30 + 20 + 46 + 32;
constexpr std::uint64_t ZIP_END_RECORDS_SIZE = 22 + 20 + 56;

}  // namespace

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the NPY writer stores the machine's bytes as little-endian arrays"
#endif

std::string npy_header(std::string_view descr, std::uint64_t length)
{
    std::string dict = "{'descr': '" + std::string(descr) + "', 'fortran_order': False, 'shape': (" +
                       std::to_string(length) + ",), }";
    std::size_t total = NPY_PREAMBLE_SIZE + dict.size() + 1;
    std::size_t padded = (total + NPY_ALIGNMENT - 1) / NPY_ALIGNMENT * NPY_ALIGNMENT;
    dict.append(padded - total, ' ');
    dict.push_back('\n');

    std::string out(NPY_MAGIC, NPY_MAGIC_SIZE);
    out.push_back(char(NPY_MAJOR_VERSION));
    out.push_back(char(NPY_MINOR_VERSION));
    std::size_t header_len = dict.size();
    out.push_back(char(header_len & 0xFF));
    out.push_back(char((header_len >> 8) & 0xFF));
    out += dict;
    return out;
}

QByteArray build_npz(const std::vector<NpzArray>& arrays)
{
    // Deflated first, so that the archive's size is known and its buffer
    // never grows by copying what it holds.
    std::vector<DeflatedBytes> packed;
    std::uint64_t total = ZIP_END_RECORDS_SIZE;
    for (const NpzArray& a : arrays) {
        packed.push_back(deflate_pieces({npy_header(a.descr, a.length), a.data}));
        total += packed.back().packed_size + ZIP_MEMBER_OVERHEAD + 2 * (a.key.size() + 4);
    }
    QByteArray bytes;
    bytes.reserve(int(std::min<std::uint64_t>(total, std::uint64_t(std::numeric_limits<int>::max()))));
    QBuffer buffer(&bytes);
    {
        ZipWriter zip(&buffer);
        for (std::size_t i = 0; i < arrays.size(); ++i)
            zip.add_deflated(QString::fromStdString(arrays[i].key + ".npy"), std::move(packed[i]));
        zip.close();
    }
    return bytes;
}

}  // namespace pack_format
