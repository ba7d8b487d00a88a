#include "json_documents.h"

#include "base_kit/py_text.h"

#include "errors.h"
#include "json_text.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace pack_loader {
namespace {

struct Encoding {
    const char* name;
    std::size_t unit;  // bytes per code unit: 2 or 4
    bool big_endian;
    std::size_t skip;  // the byte-order mark
};

char32_t unit_at(std::string_view b, std::size_t at, const Encoding& e) {
    char32_t v = 0;
    for (std::size_t k = 0; k < e.unit; ++k) {
        const auto byte = static_cast<unsigned char>(b[at + (e.big_endian ? k : e.unit - 1 - k)]);
        v = v << 8 | byte;
    }
    return v;
}

// Calls take(code point) for each character; throws for anything that is no
// character of the encoding, as a strict decoder.
template <typename Take>
void decode(std::string_view b, const Encoding& e, Take&& take) {
    const auto invalid = [&] { throw base_kit::Error(std::string("文本不是有效的") + e.name); };
    if ((b.size() - e.skip) % e.unit != 0) invalid();
    for (std::size_t at = e.skip; at < b.size(); at += e.unit) {
        char32_t cp = unit_at(b, at, e);
        if (e.unit == 2 && cp >= 0xd800 && cp <= 0xdbff) {
            if (at + 2 >= b.size()) invalid();
            const char32_t low = unit_at(b, at + 2, e);
            if (low < 0xdc00 || low > 0xdfff) invalid();
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
            at += 2;
        } else if (cp >= 0xd800 && cp <= 0xdfff) {
            invalid();
        }
        if (cp > 0x10ffff) invalid();
        take(cp);
    }
}

std::size_t utf8_size(std::string_view bytes, const Encoding& e) {
    std::size_t size = 0;
    decode(bytes, e, [&](char32_t cp) { size += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; });
    return size;
}

// UTF-16 or UTF-32 bytes as UTF-8 text of the size given, so that the text
// takes no room beyond its own.
std::string transcode(std::string_view bytes, const Encoding& e, std::size_t size) {
    std::string text;
    text.reserve(size);
    decode(bytes, e, [&](char32_t cp) { base_kit::append_utf8(text, cp); });
    return text;
}

bool starts_with(std::string_view s, const char* prefix, std::size_t n) {
    return s.size() >= n && s.compare(0, n, prefix, n) == 0;
}

// The encoding that the dynamic language's JSON reader would detect.
std::optional<Encoding> detect_encoding(std::string_view b) {
    if (starts_with(b, "\x00\x00\xfe\xff", 4)) return Encoding{"UTF-32", 4, true, 4};
    if (starts_with(b, "\xff\xfe\x00\x00", 4)) return Encoding{"UTF-32", 4, false, 4};
    if (starts_with(b, "\xfe\xff", 2)) return Encoding{"UTF-16", 2, true, 2};
    if (starts_with(b, "\xff\xfe", 2)) return Encoding{"UTF-16", 2, false, 2};
    if (b.size() >= 4) {
        if (b[0] == 0) return b[1] ? Encoding{"UTF-16BE", 2, true, 0} : Encoding{"UTF-32BE", 4, true, 0};
        if (b[1] == 0) return (b[2] || b[3]) ? Encoding{"UTF-16LE", 2, false, 0} : Encoding{"UTF-32LE", 4, false, 0};
    } else if (b.size() == 2) {
        if (b[0] == 0) return Encoding{"UTF-16BE", 2, true, 0};
        if (b[1] == 0) return Encoding{"UTF-16LE", 2, false, 0};
    }
    return std::nullopt;
}

}  // namespace

Json parse_json_bytes(std::string_view bytes, const std::string& name, std::uint64_t limit,
                      std::uint64_t* memory) {
    check_document_bytes(name, bytes.size(), limit);
    const std::optional<Encoding> encoding = detect_encoding(bytes);
    if (!encoding) {
        const std::uint64_t need = check_document_text(name, bytes, limit);
        if (memory) *memory = need;
        return base_kit::json_loads(bytes);
    }
    // The bytes stay beside their text while it is parsed.
    const std::size_t size = utf8_size(bytes, *encoding);
    check_document_memory(name, bytes.size(), bytes.size() + size, limit);
    const std::string text = transcode(bytes, *encoding, size);
    const std::uint64_t need = check_document_text(name, text, limit, bytes.size());
    if (memory) *memory = need;
    return base_kit::json_loads(text);
}

Json read_json_file(const std::string& path, const std::string& name, std::uint64_t limit) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw base_kit::FileError("无法打开文件 " + base_kit::shown_text(path) + ": " + file.errorString().toStdString());
    check_document_bytes(name, static_cast<std::uint64_t>(file.size()), limit);
    // The file may have grown since its size was checked.
    std::string text;
    text.reserve(static_cast<std::size_t>(file.size()));
    read_pieces(file, path, [&](const char* data, std::size_t n) {
        text.append(data, n);
        check_document_bytes(name, text.size(), limit);
    });
    file.close();
    const std::size_t bad = base_kit::invalid_utf8_at(text);
    if (bad != std::string::npos)
        throw base_kit::ValueError("文件不是有效的UTF-8文本: 位置 " + std::to_string(bad) + " 的字节无法解码");
    if (starts_with(text, "\xef\xbb\xbf", 3))
        throw base_kit::ValueError("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
    check_document_text(name, text, limit);
    return base_kit::json_loads(text);
}

DocumentBytes::~DocumentBytes() { std::free(data_); }

void DocumentBytes::append(const char* data, std::size_t n) {
    if (n > capacity_ - size_) {
        const std::size_t wanted = std::max(size_ + n, capacity_ * 2);
        char* grown = static_cast<char*>(std::realloc(data_, wanted));
        if (!grown) throw std::bad_alloc();
        data_ = grown;
        capacity_ = wanted;
    }
    std::memcpy(data_ + size_, data, n);
    size_ += n;
}

void read_pieces(QFile& file, const std::string& path, const std::function<void(const char*, std::size_t)>& take) {
    std::vector<char> piece(1 << 20);
    for (;;) {
        const qint64 n = file.read(piece.data(), static_cast<qint64>(piece.size()));
        if (n < 0)
            throw base_kit::FileError("读取文件失败 " + base_kit::shown_text(path) + ": " + file.errorString().toStdString());
        if (n == 0) break;
        take(piece.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace pack_loader
