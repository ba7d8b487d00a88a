#pragma once
#include "conn_kit/records.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class BackgroundRun;
struct ExportRequest;
struct ImportRequest;

// Left pane of the main window: the server's managed databases, the connected
// one marked, and a context menu that turns choices into requests.
class CatalogPanel : public QWidget {
    Q_OBJECT
public:
    CatalogPanel();
    // Stops the package runs still going and waits for them (each ends at its
    // next statement, its partial package and temporary folders removed), so
    // that none outlives the panel and the program's global objects.
    ~CatalogPanel() override;

    void setup_ui();
    // databases: every name of the server; only the managed ones are listed.
    void update_database_list(const QStringList& databases);
    void set_connected_database(const QString& database_name);
    void update_connection_status();
    void update_selection_display(const QString& database_name);
    // The current row's text as displayed (with marker), or none.
    std::optional<QString> get_selected_database() const;
    // Every row's text as displayed; the connected row keeps its marker.
    QStringList get_existing_database_names() const;
    // Keeps host, port, user and password; the database is always "postgres".
    void set_connection_params(const ConnectionParams& params);

    // A new menu (parent: the panel; the caller deletes it) for a right-click at
    // position in database_list's viewport; nullptr while no managed database
    // was ever listed.
    QMenu* build_context_menu(const QPoint& position);

    std::optional<QString> current_connected_database;
    // None until set_connection_params; read by the refresh.
    std::optional<ConnectionParams> connection_params;

    QPushButton* refresh_btn = nullptr;
    QLabel* count_label = nullptr;
    QListWidget* database_list = nullptr;
    QLabel* status_label = nullptr;

signals:
    void database_selected(const QString& database_name);
    void create_database_requested(const QString& database_name);
    void delete_database_requested(const QString& database_name);
    void reset_database_requested(const QString& database_name);
    // Declared for the main window's wiring; the panel never emits it.
    void export_database_requested(const QString& database_name);

public slots:
    void on_database_clicked(QListWidgetItem* item);
    // Re-reads the server's databases over a short-lived connection; a failure
    // goes to the console and to report_refresh_failure's box.
    void refresh_database_list();
    void show_context_menu(const QPoint& position);
    void switch_to_database(const QString& database_name);
    void show_create_database_dialog();
    void show_delete_database_dialog(const QString& database_name);
    void show_reset_database_dialog(const QString& database_name);
    // Export dialog, confirmation, then start_export; failures end in a critical box.
    void show_export_dialog(const QString& database_name);
    // Create-from-package dialog, confirmation, then start_create_and_import.
    void show_create_and_import_dialog();

public:
    // The console line and a warning box over parent for a list refresh that failed.
    static void report_refresh_failure(QWidget* parent, const std::string& cause);
    // A progress window and a background run of the export; returns at once.
    void start_export(const QString& database_name, const ExportRequest& params);
    // A progress window and a background create-and-import run; returns at once.
    void start_create_and_import(const ImportRequest& params);

private:
    // Every menu entry is added here; row is the right-clicked row's database
    // name, none for an empty spot.
    void _fill_context_menu(QMenu* menu, const std::optional<QString>& row);
    void _show_placeholder(const QString& text);
    // Keeps a started run until it has ended.
    void _keep_run(BackgroundRun* run);

    std::vector<QPointer<BackgroundRun>> runs_;
};
