/*
 * Sets up the Qt application and runs the program's two stages: a modal sign-on form, then the
 * main window built from its result, followed by the event loop. Any exception escaping
 * run_desk_shell's try block goes to report_failure, which writes to the console and stderr, shows
 * an error box and yields exit code 1.
 */
#include "desk_shell_entry.h"

#include "desk_shell_window.h"

#include "base_kit/console.h"
#include "modal_runner/modal_runner.h"
#include "signon_form/signon_form.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>
#include <iostream>
#include <memory>
#include <typeinfo>

using base_kit::console_line;

void prepare_desk_shell_attributes()
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
}

void configure_desk_shell_application(QApplication& app)
{
    app.setApplicationName("VELK 数据库管理器");
    app.setApplicationVersion("2.0.0");
    app.setOrganizationName("Orvane");
    app.setStyleSheet(
        "QApplication { font-family: \"Segoe UI\", \"Microsoft YaHei\", sans-serif; font-size: 9pt; }");
}

namespace {

int report_failure(const std::string& error, const char* kind)
{
    console_line("✗ 程序启动失败: " + error);
    // typeid's name is implementation-defined text, printed only to stderr.
    std::cerr << "Failure (" << kind << "): " << error << std::endl;
    QMessageBox::critical(nullptr, "启动失败", "程序启动时出现错误:\n\n" + QString::fromStdString(error));
    return 1;
}

}  // namespace

int run_desk_shell(QApplication& app)
{
    // Both live until the loop has ended; the sign-on dialog is only hidden.
    std::unique_ptr<SignonForm> signon;
    std::unique_ptr<DeskShellWindow> window;
    try {
        console_line("🚀 启动VELK数据库管理器...");
        console_line("📋 显示登录对话框...");
        signon = std::make_unique<SignonForm>(nullptr, true);
        // A cancelled sign-on ends the program with 0, not as a failure.
        if (exec_dialog(*signon) != QDialog::Accepted) {
            console_line("✗ 用户取消登录，程序退出");
            return 0;
        }
        const SignonResult result = signon->get_result();
        // An accepted sign-on without parameters also gives 1, but with its own box instead of
        // report_failure.
        if (!result.connection_params) {
            console_line("✗ 登录失败：连接参数或数据库列表无效");
            QMessageBox::critical(nullptr, "登录失败", "获取数据库信息失败，程序将退出。");
            return 1;
        }
        console_line("✅ 登录成功，创建主窗口...");
        window = std::make_unique<DeskShellWindow>(*result.connection_params, result.databases);
        window->show();
        console_line("🎉 主窗口已显示，应用程序运行中...");
        // The loop's exit code is returned; signon and window are destroyed only afterwards, when
        // their unique_ptrs leave scope.
        return exec_app(app);
    } catch (const std::exception& e) {
        return report_failure(e.what(), typeid(e).name());
    } catch (...) {
        return report_failure("未知错误", "unknown");
    }
}
