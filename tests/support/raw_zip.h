#pragma once
// ZIP bytes written by hand, for archives no ZIP library writes: several
// directory entries sharing one member's data, names with a NUL byte or with
// bytes that are not UTF-8, sizes that lie.
#include <QByteArray>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace raw_zip {

struct Member {
    Member(std::string n, std::string c, bool d = true, bool u = true)
        : name(std::move(n)), content(std::move(c)), deflate(d), utf8_flag(u) {}
    std::string name;  // raw bytes, written as they stand
    std::string content;
    bool deflate = true;
    bool utf8_flag = true;
    std::optional<std::uint32_t> declared_size;    // in both headers instead of the true size
    std::optional<std::uint32_t> declared_packed;  // the same for the stored size
};

// A central-directory entry for the local member of that index, under another
// name of the same length (readers check only the length) when name is set.
struct Entry {
    std::size_t member;
    std::optional<std::string> name;
};

inline std::string deflate_raw(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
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

namespace detail {
inline void put16(QByteArray& b, unsigned v) {
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}
inline void put32(QByteArray& b, std::uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}
inline void append(QByteArray& b, const std::string& s) { b.append(s.data(), static_cast<int>(s.size())); }

struct Written {
    std::uint32_t offset, crc, packed, size;
    unsigned flags, method;
};
}  // namespace detail

inline QByteArray build(const std::vector<Member>& members, const std::vector<Entry>& entries) {
    using namespace detail;
    QByteArray out;
    std::vector<Written> written;
    for (const Member& m : members) {
        const std::string data = m.deflate ? deflate_raw(m.content) : m.content;
        Written w{static_cast<std::uint32_t>(out.size()),
                  static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m.content.data()),
                                                   static_cast<uInt>(m.content.size()))),
                  m.declared_packed.value_or(static_cast<std::uint32_t>(data.size())),
                  m.declared_size.value_or(static_cast<std::uint32_t>(m.content.size())),
                  m.utf8_flag ? 0x0800u : 0u,
                  m.deflate ? 8u : 0u};
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, w.flags);
        put16(out, w.method);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, w.crc);
        put32(out, w.packed);
        put32(out, w.size);
        put16(out, static_cast<unsigned>(m.name.size()));
        put16(out, 0);
        append(out, m.name);
        append(out, data);
        written.push_back(w);
    }
    const std::uint32_t directory = static_cast<std::uint32_t>(out.size());
    for (const Entry& e : entries) {
        const Written& w = written.at(e.member);
        const std::string& name = e.name ? *e.name : members[e.member].name;
        put32(out, 0x02014b50);
        put16(out, 20);
        put16(out, 20);
        put16(out, w.flags);
        put16(out, w.method);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, w.crc);
        put32(out, w.packed);
        put32(out, w.size);
        put16(out, static_cast<unsigned>(name.size()));
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, 0);
        put32(out, w.offset);
        append(out, name);
    }
    const std::uint32_t directory_size = static_cast<std::uint32_t>(out.size()) - directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<unsigned>(entries.size()));
    put16(out, static_cast<unsigned>(entries.size()));
    put32(out, directory_size);
    put32(out, directory);
    put16(out, 0);
    return out;
}

// One entry per member, in order.
inline QByteArray build(const std::vector<Member>& members) {
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < members.size(); ++i) entries.push_back({i, std::nullopt});
    return build(members, entries);
}

}  // namespace raw_zip
