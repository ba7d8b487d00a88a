#pragma once
// The right-hand pane of the main window: a title line above twelve table tabs
// of the chosen database, each loaded by a TableDataLoader over the shared
// long-lived connection.
#include "conn_kit/records.h"
#include "grid_pager/table_data.h"

#include <QSet>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class PostgreSQLConnection;
class QLabel;
class QTabWidget;

namespace pane_deck {

class TableDataLoader;
class TableTabWidget;

class VELKMultiTableWidget : public QWidget {
    Q_OBJECT
public:
    explicit VELKMultiTableWidget(QWidget* parent = nullptr);
    // Stops loaders that cleanup() did not stop, so no running thread is destroyed.
    ~VELKMultiTableWidget() override;

    // Hands the database's parameters and long-lived connection (never closed
    // here) to every tab, empties every page, forgets the visits and loads the
    // current tab. Results of loaders started before this call are dropped.
    void set_connection_params(const ConnectionParams& params,
                               std::shared_ptr<PostgreSQLConnection> shared_connection = nullptr);
    void set_database_title(const QString& database_name);
    // Cancels the running statements (closing the connection each running
    // loader uses), waits for every loader thread and forgets the loaders.
    void cleanup();

    const std::optional<ConnectionParams>& connection_params() const { return connection_params_; }
    const std::shared_ptr<PostgreSQLConnection>& shared_connection() const { return shared_connection_; }
    // Table name to page, in tab order.
    const std::vector<std::pair<QString, TableTabWidget*>>& table_tabs() const { return table_tabs_; }
    TableTabWidget* tab(const QString& table_name) const;
    // Table name to the last loader started for it, in the order first loaded.
    std::vector<std::pair<QString, TableDataLoader*>> data_loaders() const;
    TableDataLoader* loader(const QString& table_name) const;
    // The tables whose load was requested since the last set_connection_params.
    const QSet<QString>& tab_refreshed() const { return tab_refreshed_; }

    QLabel* title_label = nullptr;
    QTabWidget* tab_widget = nullptr;

signals:
    void status_updated(const QString& message);

public slots:
    void on_tab_changed(int index);
    void refresh_single_table(const QString& table_name);
    void refresh_single_table_with_order(const QString& table_name, bool desc_order);
    void on_table_data_loaded(const QString& table_name, const TableData& data, const QStringList& columns,
                              const QStringList& column_types);
    void on_table_error_occurred(const QString& table_name, const QString& error_msg);
    void on_table_progress_updated(const QString& table_name, const QString& message);
    void on_loader_finished(const QString& table_name);

private:
    struct LoaderEntry {
        QString table_name;
        std::unique_ptr<TableDataLoader> loader;
        quint64 serial = 0;
    };

    void setup_ui();
    // The refusals shared by both refresh operations; true when the load may start.
    bool connection_usable();
    bool refuse_if_loading(const QString& table_name);
    void start_loader(const QString& table_name, std::optional<int> limit_rows, bool order_desc);
    void on_stale_loader_finished(const QString& table_name, quint64 serial);
    void stop_loaders();

    std::optional<ConnectionParams> connection_params_;
    std::shared_ptr<PostgreSQLConnection> shared_connection_;
    std::vector<std::pair<QString, TableTabWidget*>> table_tabs_;
    std::vector<LoaderEntry> data_loaders_;
    QSet<QString> tab_refreshed_;
    // Loaders started before the last set_connection_params or cleanup that
    // still run; their results are dropped.
    std::vector<LoaderEntry> stale_loaders_;
    quint64 generation_ = 0;
    quint64 next_serial_ = 0;
};

}  // namespace pane_deck
