#pragma once
#include "connection_test_thread.h"
#include "records.h"

#include <QDialog>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

// What a successful sign-on hands to its caller; before one, no parameters
// and an empty list.
struct SignonResult {
    std::optional<ConnectionParams> connection_params;
    // Managed databases ("velk" prefix, no templates) in server order.
    std::vector<std::string> databases;
};

// "*" once per code point: the only form in which a password is ever shown.
std::string password_mask(const std::string& password);
// The parameter record as one text, password masked:
// {'host': 'h', 'port': 22400, 'user': 'u', 'password': '***', 'database': 'postgres'}
std::string masked_params_text(const ConnectionParams& params);

// The login dialog: run it modally, then read get_result() after Accepted.
class SignonForm : public QDialog {
    Q_OBJECT
public:
    explicit SignonForm(QWidget* parent = nullptr, bool standalone = false);
    // Abandons attempts still running and waits for their threads, which end
    // at once: a thread is never destroyed while it runs, and its outcome no
    // longer reaches the dialog.
    ~SignonForm() override;

    void setup_ui();
    void load_saved_settings();
    void save_settings();
    ConnectionParams get_connection_params() const;

public slots:
    void test_connection();
    void test_and_connect();
    void on_test_completed(bool success, const QString& message, const QStringList& databases);
    void on_connect_completed(bool success, const QString& message, const QStringList& databases);

public:
    void set_loading_state(bool loading, const QString& message = QString());
    SignonResult get_result() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

public:
    std::optional<ConnectionParams> connection_params;
    std::vector<std::string> available_databases;
    QSettings settings;
    // The thread of the most recent attempt.
    QPointer<ConnectionTestThread> test_thread;
    const bool standalone;

    QLineEdit* host_edit = nullptr;
    QSpinBox* port_spin = nullptr;
    QLineEdit* user_edit = nullptr;
    QLineEdit* password_edit = nullptr;
    QCheckBox* remember_checkbox = nullptr;
    QCheckBox* auto_connect_checkbox = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* test_btn = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* connect_btn = nullptr;

private:
    using Completion = void (SignonForm::*)(bool, const QString&, const QStringList&);
    bool refuse_empty_password(const ConnectionParams& params);
    void start_attempt(const ConnectionParams& params, const QString& busy_text, Completion completion);
    void drop_pending_outcomes();
    void show_failure(const QString& message);

    // Every thread started and not yet deleted, so that none outlives the dialog.
    std::vector<QPointer<ConnectionTestThread>> threads_;
    bool busy_ = false;
    // Set by the password field's returnPressed, so that the same key event
    // reaching the dialog afterwards starts no second attempt.
    bool password_return_pending_ = false;
};
