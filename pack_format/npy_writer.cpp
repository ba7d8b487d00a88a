#include "npy_writer.h"

#include "npy_format.h"
#include "zip_writer.h"

#include <QBuffer>

namespace pack_format {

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
    QBuffer buffer;
    {
        ZipWriter zip(&buffer);
        for (const NpzArray& a : arrays) {
            std::string header = npy_header(a.descr, a.length);
            zip.add_member(QString::fromStdString(a.key + ".npy"), {header, a.data});
        }
        zip.close();
    }
    return buffer.data();
}

}  // namespace pack_format
