/*
 * Holds a table either as caller-made rows of cells or as a shared, immutable query result of COPY
 * text plus column type OIDs. size, at and mid branch on whether result_ is set. With a result,
 * each requested line is split into fields and formatted into cells only when read, so a page
 * costs only its own rows.
 */
#include "table_data.h"

#include "base_kit/errors.h"
#include "conn_kit/data_formatter.h"

#include <algorithm>
#include <limits>

TableData::TableData(base_kit::CopyOutRows rows, std::vector<Oid> column_types)
{
    // size() and every index are int, so a result with more rows than int can count is refused
    // here.
    if (rows.size() > std::size_t(std::numeric_limits<int>::max()))
        throw base_kit::Error("too many rows for one table: " + std::to_string(rows.size()));
    result_ = std::make_shared<const Result>(Result{std::move(rows), std::move(column_types)});
}

int TableData::size() const
{
    return result_ ? int(result_->rows.size()) : cells_.size();
}

TableRow TableData::at(int index) const
{
    if (!result_)
        return cells_.at(index);
    return result_->row(result_->rows.line(std::size_t(index)));
}

TableRows TableData::mid(int start, int count) const
{
    if (!result_)
        return cells_.mid(start, count);
    const int first = std::max(start, 0);
    // A negative count means through the end. The sum is taken in qint64, so start 10 with count
    // INT_MAX cannot overflow before it is clamped to size().
    const int end = count < 0 ? size() : int(std::min<qint64>(qint64(start) + count, size()));
    TableRows rows;
    if (first >= end)
        return rows;
    rows.reserve(end - first);
    std::string_view line = result_->rows.line(std::size_t(first));
    rows.append(result_->row(line));
    // Each line is reached from the previous one with line_after, rather than by looking each
    // index up again.
    for (int index = first + 1; index < end; ++index) {
        line = result_->rows.line_after(line);
        rows.append(result_->row(line));
    }
    return rows;
}

TableRow TableData::Result::row(std::string_view line) const
{
    const auto fields = base_kit::CopyOutRows::fields(line);
    // Fields beyond the known column types are dropped, and a line with fewer fields gives a
    // shorter row.
    const std::size_t width = std::min(fields.size(), column_types.size());
    TableRow row;
    row.reserve(int(width));
    for (std::size_t column = 0; column < width; ++column) {
        PostgreSQLDataFormatter::Value value;
        value.type_oid = column_types[column];
        if (fields[column])
            value.text = *fields[column];
        row.append(CellValue(QString::fromStdString(PostgreSQLDataFormatter::format_value(value))));
    }
    return row;
}

std::size_t TableData::text_bytes() const
{
    return result_ ? result_->rows.text_bytes() : 0;
}
