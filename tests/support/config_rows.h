#pragma once
// A streamed configuration document as the whole tree: every marker of rows
// replaced by the rows read back, so that it compares with json_loads.
#include "config_document.h"

#include <stdexcept>
#include <utility>

namespace fixtures {

inline pack_loader::Json with_rows(const pack_loader::ConfigDocument& doc) {
    using pack_loader::Json;
    Json tree = doc.tree;
    if (!tree.is_object() || !tree.contains("tables") || !tree["tables"].is_object()) return tree;
    for (auto& [name, table] : tree["tables"].items()) {
        if (!table.is_object() || !table.contains("data") || !pack_loader::is_rows_marker(table["data"])) continue;
        Json rows = Json::array();
        doc.read_rows(table["data"], [&](Json&& row) { rows.push_back(std::move(row)); });
        if (rows.size() != pack_loader::row_total(table["data"])) throw std::runtime_error("row count differs");
        table["data"] = std::move(rows);
    }
    return tree;
}

}  // namespace fixtures
