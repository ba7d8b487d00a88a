#pragma once
// The one size cap of the metadata and configuration documents, applied by
// the validation and the import alike. A parsed tree costs from about 4 times
// its text (a configuration) to about 26 times (lists of empty lists), so the
// cap is on the memory that parsing takes, estimated from the text before it
// is parsed, not on the text's length alone.
#include "errors.h"
#include "py_values.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pack_loader {

// A configuration of 100,000 tags (69 MB of text, about 340 MB while parsed)
// passes; no document can make a reader take much more than this.
inline constexpr std::uint64_t kMaxDocumentMemory = std::uint64_t{432} << 20;

// The import holds a row (a value of a table's data list, four levels down in
// a configuration document) this many times over as text, as it writes it:
// the server texts of its values, grown by doubling, the client library's
// buffers, and, when the server refuses a value quoting it, the library's
// result, the error and the printed lines (texts as shown_text writes them).
inline constexpr std::uint64_t kImportCopies = 8;

class DocumentTooLargeError : public base_kit::ValueError {
public:
    using ValueError::ValueError;
};

// An upper bound of what json_loads takes for text (the text itself and the
// tree it builds, with the reader's and the allocator's overheads) and of
// what the validation and the import make of the tree besides.
// `depth` is the number of lists and objects the text stands in.
std::uint64_t parsed_document_memory(std::string_view text, std::size_t depth = 0);
// The same for one row of a configuration table's data list, as the import
// writes it.
std::uint64_t row_memory(std::string_view text);
// The same for a row that is no list or object, from its value.
std::uint64_t scalar_row_memory(const Json& value);
// What a configuration reader holds for one member of an object beside its
// value, and for a value that is no list or object.
std::uint64_t member_memory(std::size_t key_length);
std::uint64_t scalar_memory(const Json& value);

// Refuse a document named `name` (the package member or file) of `bytes`
// bytes before it is read, or its text before it is parsed, when it would
// take more than `limit`. The second counts `held` bytes kept beside the text
// while it is parsed (the bytes it was decoded from) and returns the estimate.
void check_document_bytes(const std::string& name, std::uint64_t bytes, std::uint64_t limit);
// The same for a document of `bytes` bytes that needs `need` bytes before it is parsed.
void check_document_memory(const std::string& name, std::uint64_t bytes, std::uint64_t need, std::uint64_t limit);
std::uint64_t check_document_text(const std::string& name, std::string_view text, std::uint64_t limit,
                                  std::uint64_t held = 0);

}  // namespace pack_loader
