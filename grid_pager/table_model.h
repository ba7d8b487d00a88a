#pragma once
// Item model over the rows of one page; cells are read-only and rendered by display_rules.
#include "cell_value.h"

#include <QAbstractTableModel>
#include <QStringList>

class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TableModel(TableRows data, QStringList headers);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Replaces all rows inside a model reset.
    void update_data(TableRows data);
    // Replaces the header texts and announces changed header data (no reset).
    void update_headers(QStringList new_headers);
    // Same number of rows: replaces them and announces changed display data; else a reset.
    void update_values_only(TableRows data);
    // Takes effect at the next reset, without any notification.
    void set_headers_silently(QStringList new_headers) { headers_ = std::move(new_headers); }

    const TableRows& rows() const { return data_; }
    const QStringList& headers() const { return headers_; }

private:
    TableRows data_;
    QStringList headers_;
};
