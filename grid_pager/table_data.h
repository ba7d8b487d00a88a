#pragma once
// All the rows of a table. Either rows of cells as a caller made them, kept
// shared, or the rows of a query result as the server's COPY text with the type
// of each column: those cost their text, and a row becomes cells (the display
// texts PostgreSQLDataFormatter gives) only when it is read, a page at a time.
#include "cell_value.h"

#include "base_kit/copy_out_rows.h"

#include <libpq-fe.h>

#include <QMetaType>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

class TableData {
public:
    TableData() = default;
    TableData(TableRows rows) : cells_(std::move(rows)) {}
    TableData(std::initializer_list<TableRow> rows) : cells_(rows) {}
    // Rows of a result, finished; a row has at most one cell per column type.
    // Throws base_kit::Error when there are more rows than a table can count.
    TableData(base_kit::CopyOutRows rows, std::vector<Oid> column_types);

    int size() const;
    bool isEmpty() const { return size() == 0; }
    // Row `index`, 0 <= index < size().
    TableRow at(int index) const;
    TableRow first() const { return at(0); }
    TableRow last() const { return at(size() - 1); }
    // Up to count rows from start, as QVector::mid gives them.
    TableRows mid(int start, int count) const;
    // True when these are the very rows handed in as cells.
    bool isSharedWith(const TableRows& rows) const { return !result_ && cells_.isSharedWith(rows); }
    // The COPY text held; 0 for rows of cells.
    std::size_t text_bytes() const;

private:
    struct Result {
        base_kit::CopyOutRows rows;
        std::vector<Oid> column_types;

        // The cells of one row of the text: at most one per column.
        TableRow row(std::string_view line) const;
    };

    TableRows cells_;
    std::shared_ptr<const Result> result_;
};

Q_DECLARE_METATYPE(TableData)
