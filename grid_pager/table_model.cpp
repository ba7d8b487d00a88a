/*
 * Exposes one page of rows as a read-only Qt table model, with rows from data_ and columns from
 * headers_. Each cell's role data comes from display_rules::cell_data, given the cell and its
 * column header. Callers replace content through update_data (a full reset), update_values_only (a
 * change notice when the row count is unchanged) or update_headers.
 */
#include "table_model.h"

#include "display_rules.h"

#include <QColor>
#include <QFont>

TableModel::TableModel(TableRows data, QStringList headers)
    : QAbstractTableModel(nullptr), data_(std::move(data)), headers_(std::move(headers))
{
}

int TableModel::rowCount(const QModelIndex&) const
{
    return data_.size();
}

int TableModel::columnCount(const QModelIndex&) const
{
    return headers_.size();
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        switch (role) {
        case Qt::DisplayRole:
            if (section >= 0 && section < headers_.size())
                return headers_.at(section);
            // Sections past the header list get a placeholder name; for example, section 7 gives
            // "Col 7".
            return QStringLiteral("Col %1").arg(section);
        case Qt::FontRole: {
            QFont font;
            font.setBold(true);
            font.setPointSize(9);
            return font;
        }
        case Qt::BackgroundRole:
            return QColor(240, 240, 240);
        case Qt::ForegroundRole:
            return QColor(50, 50, 50);
        default:
            return {};
        }
    }
    switch (role) {
    case Qt::DisplayRole:
        // Vertical headers number rows from 1, so section 0 shows "1".
        return QString::number(section + 1);
    case Qt::FontRole: {
        QFont font;
        font.setPointSize(8);
        return font;
    }
    case Qt::BackgroundRole:
        return QColor(245, 245, 245);
    default:
        return {};
    }
}

QVariant TableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= data_.size() || index.column() >= headers_.size())
        return QString();
    const TableRow& row = data_.at(index.row());
    const CellValue missing{QString()};
    // A row shorter than the header list shows an empty cell in its missing columns, instead of
    // reading past the end of the row.
    const CellValue& value = index.column() < row.size() ? row.at(index.column()) : missing;
    return display_rules::cell_data(value, headers_.at(index.column()), role);
}

void TableModel::update_data(TableRows data)
{
    beginResetModel();
    data_ = std::move(data);
    endResetModel();
}

void TableModel::update_headers(QStringList new_headers)
{
    headers_ = std::move(new_headers);
    emit headerDataChanged(Qt::Horizontal, 0, headers_.size() - 1);
}

void TableModel::update_values_only(TableRows data)
{
    // A different row count cannot be announced with dataChanged alone, so this case falls back to
    // a full reset.
    if (data.size() != data_.size()) {
        update_data(std::move(data));
        return;
    }
    data_ = std::move(data);
    // With no rows or no columns, the corner indexes below would be invalid, so nothing is
    // emitted.
    if (data_.isEmpty() || headers_.isEmpty())
        return;  // no cell to announce
    emit dataChanged(index(0, 0), index(data_.size() - 1, columnCount() - 1), {Qt::DisplayRole});
}
