/*
 * Reads a package member's bytes or a configuration file into a JSON tree. The size cap is checked
 * against the raw size first, and then against the estimate for the text about to be parsed.
 * UTF-16 and UTF-32 members are first counted and then decoded into a string reserved to the exact
 * size, so the bytes and the text are held together only once that total has passed the cap.
 */
#include "json_documents.h"

#include "document_sources.h"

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

bool starts_with(std::string_view s, const char* prefix, std::size_t n) {
    return s.size() >= n && s.compare(0, n, prefix, n) == 0;
}

}  // namespace

Json parse_json_bytes(std::string_view bytes, const std::string& name, std::uint64_t limit,
                      std::uint64_t* memory) {
    check_document_bytes(name, bytes.size(), limit);
    const std::optional<Encoding> encoding = detect_encoding(bytes);
    if (!encoding) {
        // UTF-8 or unrecognised bytes are parsed in place, and the estimate covers them alone.
        const std::uint64_t need = check_document_text(name, bytes, limit);
        if (memory) *memory = need;
        return base_kit::json_loads(bytes);
    }
    // The bytes stay beside their text while it is parsed.
    UnitDecoder counter(*encoding);
    // This first pass only counts the UTF-8 size, so the cap can refuse the document and bad
    // encoding can throw before any text is built. A fresh decoder then decodes, because the
    // counter has already skipped the mark.
    counter.feed(bytes, nullptr);
    counter.finish();
    const std::size_t size = counter.counted();
    check_document_memory(name, bytes.size(), bytes.size() + size, limit);
    std::string text;
    text.reserve(size);
    UnitDecoder(*encoding).feed(bytes, &text);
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
        // Checking after every piece stops a file that grows past the cap while it is read.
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
        // Comparing with what is left avoids overflowing size_ + n. Growth is at least double, so
        // capacity goes 0 → 10 → 20 for appends of 10 and then 1. On failure realloc keeps the old
        // block, which the destructor still frees.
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
        // A read returning 0 is the end, whatever size the file had when opened.
        if (n == 0) break;
        take(piece.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace pack_loader
