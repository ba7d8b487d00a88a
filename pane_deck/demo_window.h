#pragma once
// The demonstration window: a connection form above the table tabs.
#include <QMainWindow>

#include <memory>

class PostgreSQLConnection;
class QLineEdit;
class QSpinBox;

namespace pane_deck {

class VELKMultiTableWidget;

// The host name of a server on this machine: the form's preset and fallback.
extern const char* const LOCAL_HOST;

class TestMainWindow : public QMainWindow {
    Q_OBJECT
public:
    TestMainWindow();
    // Closes the window's connection (cancelling running loads), then cleans up the tabs.
    ~TestMainWindow() override;

    const std::shared_ptr<PostgreSQLConnection>& connection() const { return connection_; }

    QLineEdit* host_edit = nullptr;
    QSpinBox* port_spin = nullptr;
    QLineEdit* user_edit = nullptr;
    QLineEdit* password_edit = nullptr;
    QLineEdit* database_edit = nullptr;
    VELKMultiTableWidget* multi_table_widget = nullptr;

public slots:
    void set_connection();

private:
    void setup_ui();

    std::shared_ptr<PostgreSQLConnection> connection_;
};

}  // namespace pane_deck
