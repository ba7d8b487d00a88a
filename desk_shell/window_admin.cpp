// The window's administrative work over short-lived connections to
// "postgres": create, list refresh, and the delete and reset requests.
#include "admin_connection.h"
#include "delete_database_dialog.h"
#include "desk_shell_window.h"

#include "base_kit/console.h"
#include "catalog_panel/catalog_panel.h"
#include "conn_kit/postgresql_connection.h"
#include "modal_runner/modal_runner.h"

#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>

using base_kit::console_line;

namespace {

// The UTF-8 texts that differ between the delete and reset flows of _run_removal. operation_type
// is handed to DeleteDatabaseDialog; the other fields go to the console, the message boxes and the
// status label.
struct RemovalTexts {
    const char* operation_type;
    const char* first_line;
    const char* refusal_title;
    const char* refusal_verb;
    const char* done_line;
    const char* done_status;
    const char* cancel_line;
    const char* error_line;
    const char* error_text;
};

const RemovalTexts DELETE_TEXTS{
    "delete",       "准备删除数据库: ",          "无法删除",
    "删除",         " 删除操作完成",             "数据库删除完成",
    "用户取消删除数据库: ", "✗ 删除数据库对话框创建失败: ", "创建删除对话框时出错:\n\n"};

const RemovalTexts RESET_TEXTS{
    "reset",        "准备重置数据库: ",          "无法重置",
    "重置",         " 重置操作完成",             "数据库重置完成",
    "用户取消重置数据库: ", "✗ 重置数据库对话框创建失败: ", "创建重置对话框时出错:\n\n"};

}  // namespace

// Empties the status label after delay_ms. Because this window is the context object, Qt drops the
// call if the window is destroyed first. Whatever text the label holds at that moment is cleared,
// including text set after this call.
void DeskShellWindow::_clear_status_after(int delay_ms)
{
    QTimer::singleShot(delay_ms, this, [this] { status_loading_label->setText(QString()); });
}

void DeskShellWindow::refresh_database_list()
{
    // Declared outside the try so that close_admin_connection below runs both after a successful
    // refresh and after a failure that the catch has already reported.
    std::unique_ptr<PostgreSQLConnection> admin;
    try {
        open_admin_connection(admin, connection_params, 5.0);
        QStringList names;
        for (const std::string& name : admin->get_database_list())
            names.append(QString::fromStdString(name));
        catalog_panel->update_database_list(names);
    } catch (const std::exception& e) {
        CatalogPanel::report_refresh_failure(this, e.what());
    }
    close_admin_connection(admin, "✓ 管理员连接已关闭");
}

void DeskShellWindow::on_create_database_requested(const QString& database_name)
{
    const std::string name = database_name.toStdString();
    console_line("正在创建数据库: " + name);
    status_loading_label->setText("正在创建数据库...");
    // The error is kept and handled after the try block. This way the connection and its guard are
    // destroyed before any message box opens.
    std::optional<std::string> failure;
    try {
        PostgreSQLConnection admin(connection_params.with_database("postgres"));
        ConnectionGuard closing(admin);
        admin.connect(10.0);
        admin.create_database(name, "velk_template");
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure) {
        console_line("✗ 创建数据库失败: " + *failure);
        QMessageBox::critical(this, "创建失败", "创建数据库时出错:\n\n" + QString::fromStdString(*failure));
        status_loading_label->setText("数据库创建失败");
        _clear_status_after(5000);
        return;
    }
    console_line("✓ 数据库 " + name + " 创建成功");
    QMessageBox::information(this, "成功", "数据库 '" + database_name + "' 创建成功！");
    // A successful create reloads the list over a second, separate admin connection.
    refresh_database_list();
    status_loading_label->setText("数据库创建完成");
    _clear_status_after(3000);
}

void DeskShellWindow::on_delete_database_requested(const QString& database_name)
{
    _run_removal(database_name, false);
}

void DeskShellWindow::on_reset_database_requested(const QString& database_name)
{
    _run_removal(database_name, true);
}

// Shared flow of delete and reset; the flag only picks the text table and the operation type
// passed to the dialog.
void DeskShellWindow::_run_removal(const QString& database_name, bool reset)
{
    const RemovalTexts& t = reset ? RESET_TEXTS : DELETE_TEXTS;
    const std::string name = database_name.toStdString();
    console_line(t.first_line + name);
    // Refuses only when the name equals the open database exactly. In that case no dialog is built
    // and nothing beyond the first console line is printed.
    if (current_database && *current_database == database_name) {
        QMessageBox::warning(this, t.refusal_title,
                             QString("无法%1当前正在使用的数据库 '%2'。\n请先切换到其他数据库后再进行%1操作。")
                                 .arg(QString::fromUtf8(t.refusal_verb), database_name));
        return;
    }
    try {
        // The dialog carries out the removal itself. Only an Accepted result counts as done and
        // reloads the list. Exceptions thrown while building or running the dialog land in the
        // catch below.
        DeleteDatabaseDialog dialog(database_name, connection_params, t.operation_type, this);
        if (exec_dialog(dialog) == QDialog::Accepted) {
            console_line("数据库 " + name + t.done_line);
            refresh_database_list();
            status_loading_label->setText(t.done_status);
            _clear_status_after(3000);
        } else {
            console_line(t.cancel_line + name);
        }
    } catch (const std::exception& e) {
        console_line(std::string(t.error_line) + e.what());
        QMessageBox::critical(this, "操作失败", QString(t.error_text) + e.what());
        status_loading_label->setText("操作失败");
        _clear_status_after(5000);
    }
}

