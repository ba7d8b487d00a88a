// Runs the login dialog by itself and prints what it handed back.
#include "console.h"
#include "modal_runner.h"
#include "signon_form.h"
#include "velk_application.h"

#include <string>

namespace {

const std::string rule(50, '=');

void print_accepted(const SignonResult& result)
{
    using base_kit::console_line;
    // This is reached only when main has seen Accepted together with set parameters, so the
    // optional is never empty here.
    const ConnectionParams& params = *result.connection_params;
    console_line("✅ 用户点击了'连接'按钮");
    console_line("\n📡 连接参数:");
    console_line("  服务器地址: " + params.host);
    console_line("  端口号: " + std::to_string(params.port));
    console_line("  用户名: " + params.user);
    // The password is printed only in masked form, one star per code point.
    console_line("  密码: " + password_mask(params.password));
    console_line("  默认数据库: " + params.database);
    console_line("\n🗄️ 发现的VELK数据库 (" + std::to_string(result.databases.size()) + " 个):");
    // An empty list still gets its header with a count of 0, followed by this placeholder line.
    if (result.databases.empty())
        console_line("  (未找到VELK数据库)");
    for (std::size_t i = 0; i < result.databases.size(); ++i)
        console_line("  " + std::to_string(i + 1) + ". " + result.databases[i]);
    console_line("\n📊 返回值类型检查:");
    console_line("  connection_params 类型: ConnectionParams");
    console_line("  databases 类型: std::vector<std::string>");
    console_line("  connection_params 键: ['host', 'port', 'user', 'password', 'database']");
    console_line("\n✅ 测试成功完成！");
}

}  // namespace

int main(int argc, char** argv)
{
    using base_kit::console_line;
    // These attributes are set before the application object is built, which Qt requires for them
    // to take effect.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    VelkApplication app(argc, argv);

    console_line("🧪 数据库登录对话框测试");
    console_line(rule);
    console_line("功能测试:");
    console_line("  🔐 登录界面显示");
    console_line("  🔍 连接测试功能");
    console_line("  💾 设置保存功能");
    console_line("  📊 返回值获取");
    console_line(rule);
    console_line("\n请在弹出的对话框中输入数据库连接信息...");

    SignonForm dialog;
    const int code = exec_dialog(dialog);

    console_line("");
    console_line(rule);
    console_line("📋 测试结果:");
    console_line(rule);
    const SignonResult result = dialog.get_result();
    // Both conditions must hold; an Accepted code without parameters is reported the same way as a
    // cancel.
    if (code == QDialog::Accepted && result.connection_params) {
        print_accepted(result);
    } else {
        console_line("❌ 用户点击了'取消'按钮或关闭了对话框");
        console_line("返回值: None, []");
    }
    console_line(rule);
    console_line("🔚 测试结束");
    // The exit code is 0 whether the user connected or cancelled.
    return 0;
}
