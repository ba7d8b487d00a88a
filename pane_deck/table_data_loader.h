#pragma once
// Loads the rows of one tab on a worker thread over the shared long-lived
// connection and reports through queued signals.
#include "grid_pager/table_data.h"

#include <QStringList>
#include <QThread>

#include <memory>
#include <optional>

class PostgreSQLConnection;

namespace pane_deck {

class TableDataLoader : public QThread {
    Q_OBJECT
public:
    // limit_rows nullopt or 0: no limit.
    TableDataLoader(std::shared_ptr<PostgreSQLConnection> shared_connection, QString table_name,
                    QStringList column_names = {}, std::optional<int> limit_rows = std::nullopt,
                    bool order_desc = false);

    // The statement for table_name; prints a warning when it falls back to "*".
    QString _build_query() const;

    // Ends a running statement by closing the loader's connection (the statement
    // then fails and the thread ends through error_occurred). Any thread.
    void cancel();

    const std::shared_ptr<PostgreSQLConnection>& shared_connection() const { return shared_connection_; }
    const QString& table_name() const { return table_name_; }
    const QStringList& column_names() const { return column_names_; }
    std::optional<int> limit_rows() const { return limit_rows_; }
    bool order_desc() const { return order_desc_; }

    // The key column the generic statement sorts by.
    static QString primary_key_of(const QString& table_name);

signals:
    // Table name, the rows as the server's text (cells of display texts when read),
    // result column names, their type names.
    void data_loaded(const QString& table_name, const TableData& data, const QStringList& columns,
                     const QStringList& column_types);
    void error_occurred(const QString& table_name, const QString& error_msg);
    void progress_updated(const QString& table_name, const QString& message);

protected:
    void run() override;

private:
    const std::shared_ptr<PostgreSQLConnection> shared_connection_;
    const QString table_name_;
    const QStringList column_names_;
    const std::optional<int> limit_rows_;
    const bool order_desc_;
};

}  // namespace pane_deck
