#include "zip_directory.h"

#include "zip_reader.h"

#include <QIODevice>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace pack_format {
namespace {

// How far back minizip looks for the end records.
constexpr std::int64_t kSearchSpan = 0xffff;
constexpr std::int64_t kEntryHead = 46;

std::uint64_t le(const char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

std::optional<std::string> read_at(QIODevice& device, std::int64_t at, std::int64_t n) {
    if (at < 0 || n < 0 || at > device.size() || n > device.size() - at || !device.seek(at))
        return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    if (device.read(out.data(), n) != n) return std::nullopt;
    return out;
}

// The highest position of the signature in the tail, as an offset in the
// device; minizip takes a match at 0 for none.
std::int64_t last_signature(const std::string& tail, std::int64_t tail_at, const char* signature) {
    for (std::size_t i = tail.size() >= 4 ? tail.size() - 4 + 1 : 0; i-- > 0;)
        if (std::memcmp(tail.data() + i, signature, 4) == 0) return tail_at + static_cast<std::int64_t>(i);
    return 0;
}

// The entries lie one after another: read them through a window of the
// device, so that walking the directory costs a read per 64 KiB.
class Window {
public:
    explicit Window(QIODevice& device) : device_(device) {}
    std::optional<std::string_view> at(std::int64_t pos, std::int64_t n) {
        if (pos < at_ || pos + n > at_ + static_cast<std::int64_t>(bytes_.size())) {
            const std::int64_t left = static_cast<std::int64_t>(device_.size()) - pos;
            auto fresh = read_at(device_, pos, std::min(std::max(n, kPiece), left));
            if (!fresh || static_cast<std::int64_t>(fresh->size()) < n) return std::nullopt;
            bytes_ = std::move(*fresh);
            at_ = pos;
        }
        return std::string_view(bytes_).substr(static_cast<std::size_t>(pos - at_), static_cast<std::size_t>(n));
    }

private:
    static constexpr std::int64_t kPiece = 64 * 1024;
    QIODevice& device_;
    std::int64_t at_ = 0;
    std::string bytes_;
};

struct Directory {
    std::int64_t begin = 0;  // where the first entry lies in the device
    std::uint64_t entries = 0;
    // false for 0 and 0xffff: minizip then reads entries until one fails
    bool counted = true;
};

// Where minizip starts reading entries: the end record's position less the
// directory's size. Its check adds offset and size in 64 bits, so a sum that
// wraps around passes it and the offset cancels out of the position.
std::optional<Directory> directory_at(QIODevice& device, std::uint64_t end_at, std::uint64_t size,
                                      std::uint64_t offset, std::uint64_t entries) {
    if (end_at < offset + size || size > end_at || end_at > static_cast<std::uint64_t>(device.size()))
        return std::nullopt;
    return Directory{static_cast<std::int64_t>(end_at - size), entries, entries != 0 && entries != 0xffff};
}

// What minizip reads once it found a ZIP64 end record (`end`, the bytes from
// its signature on): from then on it never falls back to the plain one.
// Nothing (a refused archive) when the record is cut short or its fields make
// minizip refuse it.
std::optional<Directory> zip64_directory(QIODevice& device, std::uint64_t at, const std::string& end) {
    if (end.size() < 56 || le(end.data() + 16, 4) != 0 || le(end.data() + 20, 4) != 0) return std::nullopt;
    const std::uint64_t entries = le(end.data() + 24, 8);
    if (le(end.data() + 32, 8) != entries) return std::nullopt;
    return directory_at(device, at, le(end.data() + 40, 8), le(end.data() + 48, 8), entries);
}

struct Zip64End {
    std::uint64_t at;
    std::string bytes;  // up to the record's 56
};

// The ZIP64 end record that the locator names, as minizip takes it: its
// signature is all it checks before committing to it.
std::optional<Zip64End> zip64_end(QIODevice& device, std::int64_t locator) {
    const auto loc = read_at(device, locator, 20);
    if (!loc || le(loc->data() + 4, 4) != 0 || le(loc->data() + 16, 4) != 1) return std::nullopt;
    const std::uint64_t at = le(loc->data() + 8, 8);
    // minizip takes a record at 0 for none.
    const std::uint64_t size = static_cast<std::uint64_t>(device.size());
    if (at == 0 || at > size) return std::nullopt;
    const auto want = static_cast<std::int64_t>(std::min<std::uint64_t>(56, size - at));
    auto bytes = read_at(device, static_cast<std::int64_t>(at), want);
    if (!bytes || bytes->size() < 4 || le(bytes->data(), 4) != 0x06064b50) return std::nullopt;
    return Zip64End{at, std::move(*bytes)};
}

std::optional<Directory> plain_directory(QIODevice& device, std::int64_t end_at) {
    const auto end = read_at(device, end_at, 22);
    if (!end || le(end->data() + 4, 2) != 0 || le(end->data() + 6, 2) != 0) return std::nullopt;
    const std::uint64_t entries = le(end->data() + 8, 2);
    if (le(end->data() + 10, 2) != entries) return std::nullopt;
    return directory_at(device, static_cast<std::uint64_t>(end_at), le(end->data() + 12, 4), le(end->data() + 16, 4),
                        entries);
}

}  // namespace

void check_central_directory(QIODevice& device) {
    const std::int64_t size = device.size();
    const std::int64_t tail_at = size > kSearchSpan ? size - kSearchSpan : 0;
    const auto tail = read_at(device, tail_at, size - tail_at);
    if (!tail) return;
    std::optional<Directory> directory;
    const std::int64_t locator = last_signature(*tail, tail_at, "PK\x06\x07");
    if (const auto zip64 = locator ? zip64_end(device, locator) : std::nullopt) {
        directory = zip64_directory(device, zip64->at, zip64->bytes);
    } else {
        const std::int64_t end_at = last_signature(*tail, tail_at, "PK\x05\x06");
        if (end_at == 0) return;
        directory = plain_directory(device, end_at);
    }
    if (!directory) return;
    std::int64_t at = directory->begin;
    Window window(device);
    for (std::uint64_t n = 0;; ++n) {
        const auto head = window.at(at, kEntryHead);
        if (!head || le(head->data(), 4) != 0x02014b50) return;
        const std::int64_t tail_bytes = static_cast<std::int64_t>(le(head->data() + 28, 2) + le(head->data() + 30, 2) +
                                                                  le(head->data() + 32, 2));
        if (tail_bytes > size - at - kEntryHead)
            throw ZipNotArchiveError("ZIP中央目录条目超出文件末尾 (第 " + std::to_string(n + 1) + " 个条目)");
        at += kEntryHead + tail_bytes;
        if (directory->counted && n + 1 >= directory->entries) return;
    }
}

}  // namespace pack_format
