#pragma once
// Reading the JSON documents of a package and configuration files into
// ordered_json, keys in document order, NaN/Infinity accepted.
#include "py_values.h"

#include <string>

namespace pack_loader {

// Bytes of a package member: UTF-8 (a leading byte-order mark skipped),
// UTF-16 or UTF-32 recognised by their byte pattern.
Json parse_json_bytes(const std::string& bytes);

// A configuration file read as strict UTF-8 text: a byte-order mark or
// bytes that are not UTF-8 are refused. Throws base_kit::Error.
Json read_json_file(const std::string& path);

}  // namespace pack_loader
