#pragma once
// A configuration document read as it streams. Its rows (the items of each
// table's "data" list: tables -> name -> data) are checked and counted but
// left in the text; everything else becomes the tree it is today. So what is
// held at once is that tree and one row, however many rows there are.
#include "document_size.h"
#include "py_values.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace base_kit {
class TextSource;
}

namespace pack_loader {

// Where a table's rows are read again, one at a time.
class RowsSource {
public:
    virtual ~RowsSource() = default;
    // Hands each row of the marker's list to `each`, in order, as the tree
    // json_loads makes of it.
    virtual void read_rows(const Json& marker, const std::function<void(Json&&)>& each) const = 0;
};

struct ConfigDocument final : RowsSource {
    // The document's tree, each non-empty rows list a marker (kRowsSubtype).
    Json tree;
    // The document's text from `begin` up to `end`, read again for the rows;
    // unset when rows cannot be read again.
    std::function<std::unique_ptr<base_kit::TextSource>(std::uint64_t begin, std::uint64_t end)> reopen;
    void read_rows(const Json& marker, const std::function<void(Json&&)>& each) const override;
};

// Reads a configuration document from source. The whole text is read, so a
// document that is not whole JSON is refused here with the reader's message.
// `name` and `bytes` (its size) name it when the tree and its largest row
// would take more than `limit` together (DocumentTooLargeError).
ConfigDocument read_config_document(base_kit::TextSource& source, const std::string& name, std::uint64_t bytes,
                                    std::uint64_t limit = kMaxDocumentMemory);

// A configuration file as strict UTF-8 text: bytes that are not UTF-8 or a
// byte-order mark are refused before it is read as JSON. Throws base_kit::Error.
ConfigDocument read_config_file(const std::string& path, const std::string& name,
                                std::uint64_t limit = kMaxDocumentMemory);

// The number of rows of a table's data: a list's items or a marker's rows.
std::size_t row_total(const Json& data);
// Each row of data (a list, or a marker read from `source`) with its place
// from 1. What `each` throws ends the walk and passes through.
void for_each_row(const Json& data, const RowsSource* source,
                  const std::function<void(const Json& row, std::size_t place)>& each);

}  // namespace pack_loader
