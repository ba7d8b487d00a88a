#pragma once
// Small NPY, NPZ and ZIP fixtures built in memory, and ways to damage them.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace fixtures {

// Raw element bytes of values, little- or big-endian.
template <typename T>
std::string raw_of(const std::vector<T>& values, bool big_endian = false) {
    std::string out;
    for (const T& v : values) {
        char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        if (big_endian)
            for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
        out.append(b, sizeof(T));
    }
    return out;
}

// One .npy file: header version `major` (1, 2 or 3), shape as the header's
// tuple text such as "(3,)" or "()".
inline std::string npy(const std::string& descr, const std::string& shape, const std::string& raw,
                       int major = 1) {
    std::string header = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
    const std::size_t prefix = major == 1 ? 10 : 12;
    while ((prefix + header.size() + 1) % 64 != 0) header.push_back(' ');
    header.push_back('\n');
    std::string out("\x93NUMPY", 6);
    out.push_back(static_cast<char>(major));
    out.push_back('\0');
    const std::size_t n = header.size();
    out.push_back(static_cast<char>(n & 0xff));
    out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (major != 1) {
        out.push_back(static_cast<char>((n >> 16) & 0xff));
        out.push_back(static_cast<char>((n >> 24) & 0xff));
    }
    return out + header + raw;
}

inline std::string npy_f8(const std::vector<double>& v) {
    return npy("<f8", "(" + std::to_string(v.size()) + ",)", raw_of(v));
}
inline std::string npy_i4(const std::vector<std::int32_t>& v) {
    return npy("<i4", "(" + std::to_string(v.size()) + ",)", raw_of(v));
}

struct Member {
    std::string name;
    std::string data;
    bool deflate = true;
    // When set: both ZIP headers declare this many bytes while the deflated
    // stream holds only `data`, as a forger would write it.
    std::uint64_t declared = 0;
    // When not empty: the raw deflate stream written as it stands, of
    // `declared` bytes whose CRC-32 is `crc`; data is then unused.
    std::string packed = {};
    std::uint32_t crc = 0;
};

// data as a raw deflate stream (no zlib header), as ZIP members hold it.
inline std::string raw_deflate(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

inline QByteArray zip(const std::vector<Member>& members, bool zip64 = false) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    {
        QuaZip archive(&buffer);
        archive.setZip64Enabled(zip64);
        archive.setUtf8Enabled(true);
        if (!archive.open(QuaZip::mdCreate)) throw std::runtime_error("cannot create zip");
        for (const Member& m : members) {
            QuaZipFile file(&archive);
            QuaZipNewInfo info(QString::fromStdString(m.name));
            const bool forged = m.declared != 0;
            const std::string body = !m.packed.empty() ? m.packed : forged ? raw_deflate(m.data) : m.data;
            info.uncompressedSize = static_cast<ulong>(m.declared);
            const quint32 crc = !m.packed.empty() ? m.crc : static_cast<quint32>(crc32(
                0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
            if (!file.open(QIODevice::WriteOnly, info, nullptr, crc, m.deflate || forged ? Z_DEFLATED : 0, 6, forged))
                throw std::runtime_error("cannot add zip member");
            file.write(body.data(), static_cast<qint64>(body.size()));
            file.close();
        }
        archive.close();
    }
    return bytes;
}

// A genuine deflate bomb: head, then `zeros` zero bytes, deflated piece by
// piece so that the test never holds what it inflates to.
inline Member zeros_member(const std::string& name, const std::string& head, std::uint64_t zeros) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    Member m{name, "", true, head.size() + zeros};
    m.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(head.data()), uInt(head.size())));
    const std::string piece(1 << 20, '\0');
    char out[1 << 16];
    const auto put = [&](const char* data, std::size_t size, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = static_cast<uInt>(size);
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, flush);
            m.packed.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    };
    put(head.data(), head.size(), Z_NO_FLUSH);
    for (std::uint64_t left = zeros; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        m.crc = static_cast<std::uint32_t>(crc32(m.crc, reinterpret_cast<const Bytef*>(piece.data()), uInt(n)));
        put(piece.data(), n, Z_NO_FLUSH);
        left -= n;
    }
    put(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return m;
}

// The three arrays of a sample file.
inline QByteArray sample_npz(const std::vector<double>& ts, const std::vector<std::int32_t>& tags,
                             const std::vector<double>& values) {
    return zip({{"time_stamp.npy", npy_f8(ts)}, {"tag_id.npy", npy_i4(tags)}, {"value.npy", npy_f8(values)}});
}

inline int u16_at(const QByteArray& bytes, int at) {
    return static_cast<int>(static_cast<unsigned char>(bytes[at])) |
           (static_cast<int>(static_cast<unsigned char>(bytes[at + 1])) << 8);
}

// Offset of a member's local header (signature PK\3\4) or central-directory
// entry (PK\1\2), found by its name.
inline int header_offset(const QByteArray& archive, const std::string& name, bool central = false) {
    const QByteArray signature = central ? QByteArray("PK\x01\x02", 4) : QByteArray("PK\x03\x04", 4);
    const int name_at = central ? 46 : 30;
    for (int at = archive.indexOf(signature); at >= 0; at = archive.indexOf(signature, at + 1))
        if (archive.mid(at + name_at, static_cast<int>(name.size())).toStdString() == name) return at;
    throw std::runtime_error("member not found: " + name);
}

// Offset of a member's data, found from its local header.
inline int member_data_offset(const QByteArray& archive, const std::string& name) {
    const int at = header_offset(archive, name);
    return at + 30 + u16_at(archive, at + 26) + u16_at(archive, at + 28);
}

// A stored member whose data no longer matches its CRC-32.
inline QByteArray with_bad_crc(QByteArray archive, const std::string& name) {
    const int at = member_data_offset(archive, name);
    archive[at] = static_cast<char>(archive[at] ^ 0x01);
    return archive;
}

// A deflated member whose stream starts with an invalid block type.
inline QByteArray with_corrupt_stream(QByteArray archive, const std::string& name) {
    archive[member_data_offset(archive, name)] = static_cast<char>(0xFF);
    return archive;
}

// Both headers of a member with a 16-bit field set: the general-purpose
// flags (bit 0 marks encryption) or the compression method.
enum class HeaderField { flags, method };
inline QByteArray with_header_field(QByteArray archive, const std::string& name, HeaderField field,
                                    std::uint16_t value) {
    const auto put = [&](int at) {
        archive[at] = static_cast<char>(value & 0xff);
        archive[at + 1] = static_cast<char>(value >> 8);
    };
    const bool flags = field == HeaderField::flags;
    put(header_offset(archive, name) + (flags ? 6 : 8));
    put(header_offset(archive, name, true) + (flags ? 8 : 10));
    return archive;
}

// The central-directory entry of a member with its name, extra-field or
// comment length (at 28, 30 or 32) set, the bytes themselves left as they are.
enum class EntryLength { name = 28, extra = 30, comment = 32 };
inline QByteArray with_entry_length(QByteArray archive, const std::string& name, EntryLength field,
                                    std::uint16_t value) {
    const int at = header_offset(archive, name, true) + static_cast<int>(field);
    archive[at] = static_cast<char>(value & 0xff);
    archive[at + 1] = static_cast<char>(value >> 8);
    return archive;
}

// No local header at all: one directory entry named "x" whose extra field
// (declared 65,535 bytes) runs on through the end record and past the end:
// 69 bytes in all.
inline QByteArray lone_entry_with_long_extra() {
    QByteArray out;
    const auto put = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    put(0x02014b50, 4);
    put(20, 2), put(20, 2), put(0, 2), put(0, 2), put(0, 4), put(0, 4), put(0, 4), put(0, 4);
    put(1, 2), put(0xffff, 2), put(0, 2), put(0, 2), put(0, 2), put(0, 4), put(0, 4);
    out.append('x');
    put(0x06054b50, 4);
    put(0, 2), put(0, 2), put(1, 2), put(1, 2), put(47, 4), put(0, 4), put(0, 2);
    return out;
}

// Two directory entries, no local headers, the second one's extra field
// running past the end, behind an end record that minizip walks to the
// second entry although the first one is sound: one counting no entries
// (116 bytes), or a ZIP64 one whose directory offset wraps around to the
// start (170 bytes).
enum class EndRecord { zero_count, zip64_wrapped };
inline QByteArray uncounted_long_extra(EndRecord end) {
    QByteArray out;
    const auto put = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    for (const std::uint64_t extra : {0, 0xffff}) {
        put(0x02014b50, 4);
        put(20, 2), put(20, 2), put(0, 2), put(0, 2), put(0, 4), put(0, 4), put(0, 4), put(0, 4);
        put(1, 2), put(extra, 2), put(0, 2), put(0, 2), put(0, 2), put(0, 4), put(0, 4);
        out.append('x');
    }
    const std::uint64_t directory = static_cast<std::uint64_t>(out.size());
    if (end == EndRecord::zero_count) {
        put(0x06054b50, 4);
        put(0, 2), put(0, 2), put(0, 2), put(0, 2), put(directory, 4), put(0, 4), put(0, 2);
        return out;
    }
    put(0x06064b50, 4), put(44, 8), put(45, 2), put(45, 2), put(0, 4), put(0, 4);
    put(2, 8), put(2, 8), put(directory, 8), put(0 - directory, 8);
    put(0x07064b50, 4), put(0, 4), put(directory, 8), put(1, 4);
    return out;
}

inline void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

}  // namespace fixtures
