#pragma once
// Reading the JSON documents of a package and configuration files into
// ordered_json, keys in document order, NaN/Infinity accepted.
#include "document_size.h"
#include "py_values.h"

#include <cstddef>
#include <cstdint>
#include <functional>

#include <string>
#include <string_view>

class QFile;

namespace pack_loader {

// Bytes of a package member named `name`: UTF-8 (a leading byte-order mark
// skipped), UTF-16 or UTF-32 recognised by their byte pattern. Refused with
// DocumentTooLargeError when parsing would take more than `limit`; the
// estimate of what it takes is stored in *memory when given.
Json parse_json_bytes(std::string_view bytes, const std::string& name,
                      std::uint64_t limit = kMaxDocumentMemory, std::uint64_t* memory = nullptr);

// A configuration file read as strict UTF-8 text: a byte-order mark or
// bytes that are not UTF-8 are refused. A file too large for `limit` is
// refused by its size before it is read. `name` names it in that error.
// Throws base_kit::Error.
Json read_json_file(const std::string& path, const std::string& name, std::uint64_t limit = kMaxDocumentMemory);

// Bytes gathered piece by piece in one block grown by realloc: a large block
// grows by remapping its pages, so that its old and new places never take
// memory together (a string's doubling would hold both).
class DocumentBytes {
public:
    DocumentBytes() = default;
    ~DocumentBytes();
    DocumentBytes(const DocumentBytes&) = delete;
    DocumentBytes& operator=(const DocumentBytes&) = delete;
    void append(const char* data, std::size_t n);
    std::string_view view() const { return {data_, size_}; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Hands what is left of an open file to `take` in pieces of at most 1 MiB as
// they are read, to the end it has then (readAll gives nothing at all past
// 2 GiB). Throws base_kit::FileError "读取文件失败 <path>: …".
void read_pieces(QFile& file, const std::string& path, const std::function<void(const char*, std::size_t)>& take);

}  // namespace pack_loader
