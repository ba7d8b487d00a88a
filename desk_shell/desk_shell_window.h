#pragma once
// The main window: the database list beside the table tabs, one long-lived
// connection to the chosen database with its monitor, and the create, delete
// and reset handling.
#include "conn_kit/records.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class CatalogPanel;
class PostgreSQLConnection;
class QCloseEvent;
class QLabel;
class QTimer;

namespace pane_deck {
class VELKMultiTableWidget;
}
using pane_deck::VELKMultiTableWidget;

class DeskShellWindow : public QMainWindow {
    Q_OBJECT
public:
    // Lays the window out and chooses the first database before it returns.
    DeskShellWindow(const ConnectionParams& connection_params, const std::vector<std::string>& databases);
    ~DeskShellWindow() override;

    void setup_ui();
    void initialize_database_connection();
    void setup_status_bar();
    // Re-reads the server's databases into the panel; failures go to the console.
    void refresh_database_list();
    // Opens a connection to params.database and only then replaces the held
    // one (disconnected, still valid for whoever holds it) and restarts the
    // monitor. Throws the failure, leaving the held connection as it was.
    void establish_long_connection(const ConnectionParams& params);
    void start_connection_monitor();
    void update_global_status(const QString& message);

    // The managed names ("velk" prefix in any case), in the given order.
    static QStringList managed_names(const QStringList& databases);

public slots:
    void on_database_selected(const QString& database_name);
    void on_create_database_requested(const QString& database_name);
    void on_delete_database_requested(const QString& database_name);
    void on_reset_database_requested(const QString& database_name);
    void check_connection_status();

protected:
    void closeEvent(QCloseEvent* event) override;

public:
    // The sign-on parameters (database "postgres"); switches work on copies.
    const ConnectionParams connection_params;
    // The sign-on's list; a later refresh does not change it.
    const QStringList available_databases;
    // The database of the long-lived connection; none until a switch succeeded.
    std::optional<QString> current_database;
    std::shared_ptr<PostgreSQLConnection> pg_connection;
    // The monitor's timer, without parent: the window deletes it.
    QTimer* connection_timer = nullptr;

    CatalogPanel* catalog_panel = nullptr;
    VELKMultiTableWidget* multi_table_widget = nullptr;
    QLabel* status_database_label = nullptr;
    QLabel* status_loading_label = nullptr;

private:
    // The delete and reset requests, twins that differ in their texts.
    void _run_removal(const QString& database_name, bool reset);
    // Empties the right-hand status label after delay_ms; never cancelled.
    void _clear_status_after(int delay_ms);
    QString _server_text() const;
};
