#pragma once
// Deletes a database, or resets it (drop, then a new copy of velk_template),
// after the operator has seen its other connections, typed the confirmation
// word and answered a final question.
#include "conn_kit/records.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <vector>

class PostgreSQLConnection;
class QCloseEvent;
class QDialogButtonBox;
class QLineEdit;
class QPlainTextEdit;

class DeleteDatabaseDialog : public QDialog {
    Q_OBJECT
public:
    // Reads the other connections of the database before it returns. Any
    // operation_type other than "reset" means delete.
    DeleteDatabaseDialog(const QString& database_name, const ConnectionParams& connection_params,
                         const QString& operation_type = "delete", QWidget* parent = nullptr);
    ~DeleteDatabaseDialog() override;

    void setup_ui();
    void load_connection_info();
    void set_connection_info(const std::vector<ActiveConnectionInfo>& connections);
    // Drops (and for a reset re-creates) the database; accepts the dialog on
    // success, reports a failure in a box and stays open.
    void perform_deletion(bool is_reset = false);
    void cleanup();

    bool is_reset() const { return operation_type == "reset"; }
    QString confirmation_word() const { return is_reset() ? "RESET" : "DELETE"; }

public slots:
    void validate_input();
    void accept_operation();
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

public:
    const QString database_name;
    const ConnectionParams connection_params;
    const QString operation_type;
    std::vector<ActiveConnectionInfo> connection_info;
    std::unique_ptr<PostgreSQLConnection> admin_connection;

    QPlainTextEdit* connection_text = nullptr;
    QLineEdit* confirm_edit = nullptr;
    QDialogButtonBox* button_box = nullptr;

private:
    // A new administrative connection to "postgres", kept in admin_connection.
    void _open_admin_connection(const char* refused_text);
};
