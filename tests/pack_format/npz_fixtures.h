#pragma once
// Small NPY, NPZ and ZIP fixtures built in memory, and ways to damage them.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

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
};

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
            if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(QString::fromStdString(m.name)), nullptr, 0,
                           m.deflate ? Z_DEFLATED : 0, 6))
                throw std::runtime_error("cannot add zip member");
            file.write(m.data.data(), static_cast<qint64>(m.data.size()));
            file.close();
        }
        archive.close();
    }
    return bytes;
}

// The three arrays of a sample file.
inline QByteArray sample_npz(const std::vector<double>& ts, const std::vector<std::int32_t>& tags,
                             const std::vector<double>& values) {
    return zip({{"time_stamp.npy", npy_f8(ts)}, {"tag_id.npy", npy_i4(tags)}, {"value.npy", npy_f8(values)}});
}

// Offset of a member's data, found from its local header.
inline int member_data_offset(const QByteArray& archive, const std::string& name) {
    const QByteArray header = QByteArray("PK\x03\x04", 4);
    for (int at = archive.indexOf(header); at >= 0; at = archive.indexOf(header, at + 1)) {
        const auto u16 = [&](int o) {
            return static_cast<int>(static_cast<unsigned char>(archive[at + o])) |
                   (static_cast<int>(static_cast<unsigned char>(archive[at + o + 1])) << 8);
        };
        const int name_len = u16(26);
        const int extra_len = u16(28);
        if (archive.mid(at + 30, name_len).toStdString() == name) return at + 30 + name_len + extra_len;
    }
    throw std::runtime_error("member not found: " + name);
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

inline void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

}  // namespace fixtures
