/*
 * Drives a sign-on attempt. The form's fields are read into parameters, an empty password is
 * refused, and the attempt runs on a ConnectionTestThread whose one outcome goes to
 * on_test_completed or on_connect_completed. busy_ locks every entry point while an attempt runs.
 * threads_ follows each started thread through a QPointer, so drop_pending_outcomes and the
 * destructor can reach the ones still alive. A successful connect stores the parameters and
 * database names, saves settings and accepts the dialog.
 */
#include "console.h"
#include "py_text.h"
#include "signon_form.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>

#include <algorithm>

// One star per code point shows the password's length on the console without its characters; a
// three-character password gives "***".
std::string password_mask(const std::string& password)
{
    return std::string(base_kit::code_point_count(password), '*');
}

// Builds a Python-dict-like text. The password is quoted directly rather than through text_repr,
// since it holds only stars.
std::string masked_params_text(const ConnectionParams& params)
{
    return "{'host': " + base_kit::text_repr(params.host) + ", 'port': " + std::to_string(params.port) +
           ", 'user': " + base_kit::text_repr(params.user) + ", 'password': '" + password_mask(params.password) +
           "', 'database': " + base_kit::text_repr(params.database) + "}";
}

ConnectionParams SignonForm::get_connection_params() const
{
    ConnectionParams params;
    // An empty host field keeps the ConnectionParams default host, and an empty user becomes
    // postgres.
    const QString host = host_edit->text().trimmed();
    if (!host.isEmpty())
        params.host = host.toStdString();
    params.port = port_spin->value();
    const QString user = user_edit->text().trimmed();
    params.user = user.isEmpty() ? std::string("postgres") : user.toStdString();
    params.password = password_edit->text().toStdString();
    // The attempt always connects to the postgres database, from which the velk databases are
    // listed.
    params.database = "postgres";
    return params;
}

bool SignonForm::refuse_empty_password(const ConnectionParams& params)
{
    if (!params.password.empty())
        return false;
    QMessageBox::warning(this, QStringLiteral("输入错误"), QStringLiteral("请输入密码"));
    password_edit->setFocus();
    return true;
}

// The completion runs on the interface thread because `this` is the receiver, and the connection
// ends when the form is destroyed. The thread deletes itself once it finishes.
void SignonForm::start_attempt(const ConnectionParams& params, const QString& busy_text, Completion completion)
{
    set_loading_state(true, busy_text);
    auto* thread = new ConnectionTestThread(params);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &ConnectionTestThread::test_completed, this, completion);
    // Entries whose thread has already deleted itself are pruned before the new one is added.
    threads_.erase(std::remove_if(threads_.begin(), threads_.end(),
                                  [](const QPointer<ConnectionTestThread>& t) { return t.isNull(); }),
                   threads_.end());
    threads_.emplace_back(thread);
    test_thread = thread;
    thread->start();
}

void SignonForm::test_connection()
{
    if (busy_)
        return;
    const ConnectionParams params = get_connection_params();
    if (refuse_empty_password(params))
        return;
    start_attempt(params, QStringLiteral("正在测试连接..."), &SignonForm::on_test_completed);
}

void SignonForm::test_and_connect()
{
    // Every route to an attempt is locked while one runs (one attempt per key press).
    if (busy_)
        return;
    base_kit::console_line("🔍 测试连接并尝试连接到数据库...");
    const ConnectionParams params = get_connection_params();
    base_kit::console_line("连接参数: " + masked_params_text(params));
    if (refuse_empty_password(params))
        return;
    start_attempt(params, QStringLiteral("正在连接数据库..."), &SignonForm::on_connect_completed);
}

void SignonForm::show_failure(const QString& message)
{
    status_label->setText(QStringLiteral("❌ ") + message);
    status_label->setVisible(true);
    QMessageBox::critical(this, QStringLiteral("连接失败"), message);
}

// The database list is ignored, because a test only reports its outcome.
void SignonForm::on_test_completed(bool success, const QString& message, const QStringList&)
{
    set_loading_state(false);
    if (!success) {
        show_failure(message);
        return;
    }
    status_label->setText(QStringLiteral("✅ ") + message);
    status_label->setVisible(true);
    QMessageBox::information(this, QStringLiteral("连接测试"), message);
}

void SignonForm::on_connect_completed(bool success, const QString& message, const QStringList& databases)
{
    set_loading_state(false);
    if (!success) {
        show_failure(message);
        return;
    }
    // The fields were disabled during the attempt, so reading them again gives the parameters that
    // were tested.
    connection_params = get_connection_params();
    available_databases.clear();
    for (const QString& name : databases)
        available_databases.push_back(name.toStdString());
    save_settings();
    accept();
}

void SignonForm::drop_pending_outcomes()
{
    // An attempt nobody waits for any more lets its server go at once.
    for (const QPointer<ConnectionTestThread>& thread : threads_) {
        if (!thread)
            continue;
        // Disconnecting before abandon means the failure the abandoned attempt then reports is
        // never shown.
        disconnect(thread, &ConnectionTestThread::test_completed, this, nullptr);
        thread->abandon();
    }
    set_loading_state(false);
}

SignonResult SignonForm::get_result() const
{
    return SignonResult{connection_params, available_databases};
}

void SignonForm::keyPressEvent(QKeyEvent* event)
{
    // Both the main Return key and the keypad Enter key count.
    const bool is_return = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (is_return && password_return_pending_) {
        // The password field has already started this key's attempt; the default
        // button must not start another.
        password_return_pending_ = false;
        event->accept();
        return;
    }
    if (is_return && password_edit->hasFocus()) {
        test_and_connect();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
