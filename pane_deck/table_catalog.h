#pragma once
// The constant data that defines the twelve tabs of the table pane.
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace pane_deck {

struct TableConfig {
    QString table_name;
    QString tab_title;
    QString description;  // the tab's tool tip
};

// The twelve tabs in tab order.
const std::vector<TableConfig>& table_configs();

// Table name to its header texts ("column\ntype"), in tab order.
const std::vector<std::pair<QString, QStringList>>& TABLE_HEADERS();

// The header texts of a table, or nullptr when it has no entry.
const QStringList* table_headers(const QString& table_name);

// tsdata, tsdata_minutely, tsdata_hourly, tsdata_daily.
const QStringList& TIME_SERIES_TABLES();
bool is_time_series(const QString& table_name);

// The rows one load of a tab reads: 1 for the overview, 20 for table sizes,
// 50 for chunks, 100 for a time-series table, all rows otherwise.
std::optional<int> row_limit(const QString& table_name);

// The text before the first line feed of each header, in order.
QStringList column_names_of(const QStringList& headers);

}  // namespace pane_deck
