#pragma once
// Reading the JSON documents of a package and configuration files into
// ordered_json, keys in document order, NaN/Infinity accepted.
#include "document_size.h"
#include "py_values.h"

#include <cstddef>
#include <cstdint>
#include <functional>

#include <string>

class QFile;

namespace pack_loader {

// Bytes of a package member named `name`: UTF-8 (a leading byte-order mark
// skipped), UTF-16 or UTF-32 recognised by their byte pattern. Refused with
// DocumentTooLargeError when parsing would take more than `limit`; the
// estimate of what it takes is stored in *memory when given.
Json parse_json_bytes(const std::string& bytes, const std::string& name,
                      std::uint64_t limit = kMaxDocumentMemory, std::uint64_t* memory = nullptr);

// A configuration file read as strict UTF-8 text: a byte-order mark or
// bytes that are not UTF-8 are refused. A file too large for `limit` is
// refused by its size before it is read. `name` names it in that error.
// Throws base_kit::Error.
Json read_json_file(const std::string& path, const std::string& name, std::uint64_t limit = kMaxDocumentMemory);

// Hands what is left of an open file to `take` in pieces of at most 1 MiB as
// they are read, to the end it has then (readAll gives nothing at all past
// 2 GiB). Throws base_kit::FileError "读取文件失败 <path>: …".
void read_pieces(QFile& file, const std::string& path, const std::function<void(const char*, std::size_t)>& take);

}  // namespace pack_loader
