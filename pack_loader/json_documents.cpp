#include "json_documents.h"

#include "base_kit/py_text.h"

#include "errors.h"
#include "json_text.h"

#include <QFile>
#include <QString>
#include <QTextCodec>

#include <vector>

namespace pack_loader {
namespace {

std::string transcode(const std::string& bytes, const char* codec_name) {
    QTextCodec* codec = QTextCodec::codecForName(codec_name);
    if (!codec) throw base_kit::Error(std::string("无法解码: ") + codec_name);
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    const QString text = codec->toUnicode(bytes.data(), static_cast<int>(bytes.size()), &state);
    if (state.invalidChars > 0) throw base_kit::Error(std::string("文本不是有效的") + codec_name);
    return text.toStdString();
}

bool starts_with(const std::string& s, const char* prefix, std::size_t n) {
    return s.size() >= n && s.compare(0, n, prefix, n) == 0;
}

// The encoding that the dynamic language's JSON reader would detect.
const char* detect_encoding(const std::string& b) {
    if (starts_with(b, "\x00\x00\xfe\xff", 4) || starts_with(b, "\xff\xfe\x00\x00", 4)) return "UTF-32";
    if (starts_with(b, "\xfe\xff", 2) || starts_with(b, "\xff\xfe", 2)) return "UTF-16";
    if (b.size() >= 4) {
        if (b[0] == 0) return b[1] ? "UTF-16BE" : "UTF-32BE";
        if (b[1] == 0) return (b[2] || b[3]) ? "UTF-16LE" : "UTF-32LE";
    } else if (b.size() == 2) {
        if (b[0] == 0) return "UTF-16BE";
        if (b[1] == 0) return "UTF-16LE";
    }
    return nullptr;
}

}  // namespace

Json parse_json_bytes(const std::string& bytes, const std::string& name, std::uint64_t limit,
                      std::uint64_t* memory) {
    check_document_bytes(name, bytes.size(), limit);
    const char* encoding = detect_encoding(bytes);
    const std::string transcoded = encoding ? transcode(bytes, encoding) : std::string();
    const std::string_view text = encoding ? std::string_view(transcoded) : std::string_view(bytes);
    const std::uint64_t need = check_document_text(name, text, limit);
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
