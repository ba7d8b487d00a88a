/*
 * A modal dialog that drops a database or, in reset mode, drops it and re-creates it from
 * velk_template. The constructor builds its widgets from one of two ModeTexts tables and at once
 * lists the database's other connections over a short-lived admin connection. OK is enabled only
 * while the typed text equals the confirmation word; accepting checks the word again, asks a final
 * Yes/No question and then runs perform_deletion on a fresh admin connection. Success, failure,
 * cancel and window close all end in cleanup, which closes any admin connection still held.
 */
#include "delete_database_dialog.h"

#include "admin_connection.h"
#include "base_kit/console.h"
#include "base_kit/errors.h"
#include "conn_kit/postgresql_connection.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

using base_kit::console_line;

namespace {

// The texts and colours that differ between the two modes.
struct ModeTexts {
    const char* title_prefix;
    const char* heading;
    const char* heading_style;
    // A bare colour, spliced into both the prompt's and the OK button's style sheets.
    const char* colour;
    const char* group_title;
    // The operation word inserted into the prompt sentence.
    const char* operation;
    const char* notice;
    const char* ok_text;
};

const ModeTexts DELETE_MODE{
    "删除数据库 - ",
    "⚠️ 危险操作：删除数据库",
    "color: #d63384; font-weight: bold; font-size: 14px;",
    "#d63384",
    "确认删除",
    "删除",
    "注意：\n• 删除操作不可恢复\n• 将断开所有活跃连接\n• 数据库中的所有数据将永久丢失",
    "删除数据库"};

const ModeTexts RESET_MODE{
    "重置数据库 - ",
    "🔄 重置数据库操作",
    "color: #fd7e14; font-weight: bold; font-size: 14px;",
    "#fd7e14",
    "确认重置",
    "重置",
    "⚠️ 重要提醒：\n• 重置操作不可恢复\n• 将断开所有活跃连接\n• 数据库中的所有数据将永久丢失\n• 数据库将恢复到模板状态",
    "重置数据库"};

}  // namespace

DeleteDatabaseDialog::DeleteDatabaseDialog(const QString& name, const ConnectionParams& params,
                                           const QString& type, QWidget* parent)
    : QDialog(parent), database_name(name), connection_params(params), operation_type(type)
{
    setup_ui();
    load_connection_info();
}

DeleteDatabaseDialog::~DeleteDatabaseDialog() = default;

void DeleteDatabaseDialog::setup_ui()
{
    // Chosen once while building; operation_type is const, so the texts never change afterwards.
    const ModeTexts& mode = is_reset() ? RESET_MODE : DELETE_MODE;
    const QString word = confirmation_word();
    setWindowTitle(mode.title_prefix + database_name);
    resize(400, 600);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(mode.heading);
    heading->setStyleSheet(mode.heading_style);
    layout->addWidget(heading);

    auto* name_label = new QLabel("数据库名称：" + database_name);
    name_label->setStyleSheet("font-weight: bold; margin: 10px 0;");
    layout->addWidget(name_label);

    auto* connections_group = new QGroupBox("当前活跃连接");
    auto* connections_layout = new QVBoxLayout(connections_group);
    // Must exist before the constructor calls load_connection_info, which writes into it.
    connection_text = new QPlainTextEdit;
    connection_text->setReadOnly(true);
    connection_text->setMaximumHeight(150);
    connection_text->setPlainText("正在获取连接信息...");
    connections_layout->addWidget(connection_text);
    layout->addWidget(connections_group);

    auto* confirm_group = new QGroupBox(mode.group_title);
    auto* form = new QFormLayout(confirm_group);
    auto* prompt = new QLabel("请输入 '" + word + "' 以确认" + mode.operation + "操作（区分大小写）：");
    prompt->setStyleSheet(QString("color: ") + mode.colour + "; font-weight: bold;");
    form->addRow(prompt);
    confirm_edit = new QLineEdit;
    confirm_edit->setPlaceholderText("请输入 " + word);
    // Every keystroke re-evaluates whether OK may be pressed.
    connect(confirm_edit, &QLineEdit::textChanged, this, &DeleteDatabaseDialog::validate_input);
    form->addRow("确认输入:", confirm_edit);
    layout->addWidget(confirm_group);

    auto* notice = new QLabel(mode.notice);
    notice->setStyleSheet("color: #666; font-size: 11px; margin: 10px 0;");
    notice->setWordWrap(true);
    layout->addWidget(notice);

    button_box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    QPushButton* ok = button_box->button(QDialogButtonBox::Ok);
    ok->setText(mode.ok_text);
    ok->setStyleSheet(QString("QPushButton { background-color: ") + mode.colour + "; color: white; }");
    button_box->button(QDialogButtonBox::Cancel)->setText("取消");
    connect(button_box, &QDialogButtonBox::accepted, this, &DeleteDatabaseDialog::accept_operation);
    connect(button_box, &QDialogButtonBox::rejected, this, &DeleteDatabaseDialog::reject);
    layout->addWidget(button_box);
    // OK starts disabled and stays so until validate_input sees an exact match.
    ok->setEnabled(false);
}

void DeleteDatabaseDialog::_open_admin_connection(const char* refused_text)
{
    // held keeps the object even after a failed connect, so cleanup still closes and reports it.
    if (!open_admin_connection(admin_connection, connection_params, 10.0))
        throw base_kit::DatabaseError(refused_text);
}

void DeleteDatabaseDialog::load_connection_info()
{
    connection_text->setPlainText("正在获取连接信息...");
    try {
        _open_admin_connection("无法连接到postgres管理数据库");
        set_connection_info(admin_connection->get_database_connections(database_name.toStdString()));
        // On success the connection is closed and emptied here, so the close below finds nothing
        // and prints nothing; after a throw the object is still held and that close disconnects
        // and reports it.
        admin_connection->disconnect();
        admin_connection.reset();
    } catch (const std::exception& e) {
        // The error text replaces the "fetching" placeholder shown by setup_ui.
        connection_text->setPlainText(QString("获取连接信息失败: ") + e.what());
        console_line(std::string("✗ 获取连接信息失败: ") + e.what());
    }
    close_admin_connection(admin_connection, "✓ 管理员连接已关闭");
}

void DeleteDatabaseDialog::set_connection_info(const std::vector<ActiveConnectionInfo>& connections)
{
    // Kept so that the final question can quote how many connections will be cut; it is read only
    // here, at construction.
    connection_info = connections;
    if (connections.empty()) {
        connection_text->setPlainText("当前没有活跃连接");
        return;
    }
    // For two connections this gives "发现 2 个活跃连接：" followed by a numbered block per connection.
    QString text = QString("发现 %1 个活跃连接：\n\n").arg(connections.size());
    int i = 0;
    for (const ActiveConnectionInfo& c : connections) {
        text += QString::number(++i) + ". PID: " + QString::number(c.pid) + "\n";
        // A missing user name is shown as "None".
        text += "   用户: " + (c.usename ? QString::fromStdString(*c.usename) : QString("None")) + "\n";
        text += "   客户端地址: " + QString::fromStdString(c.client_addr) + "\n";
        text += "   应用程序: " + QString::fromStdString(c.application_name) + "\n";
        text += "   状态: " + QString::fromStdString(c.state) + "\n\n";
    }
    connection_text->setPlainText(text);
}

void DeleteDatabaseDialog::validate_input()
{
    // Exact, case-sensitive comparison: "delete" or "DELETE " with a trailing space keep OK
    // disabled.
    button_box->button(QDialogButtonBox::Ok)->setEnabled(confirm_edit->text() == confirmation_word());
}

void DeleteDatabaseDialog::accept_operation()
{
    const QString word = confirmation_word();
    const QString operation = is_reset() ? "重置" : "删除";
    // Checked again here, independently of the button state.
    if (confirm_edit->text() != word) {
        QMessageBox::warning(this, "输入错误", "请准确输入 '" + word + "' 以确认" + operation + "操作");
        return;
    }
    // The count comes from the snapshot taken when the dialog opened, not from the server at drop
    // time.
    const QString count = QString::number(connection_info.size());
    const QString question =
        is_reset()
            ? "确定要重置数据库 '" + database_name + "' 吗？\n此操作将断开 " + count +
                  " 个连接并永久删除数据库。\n\n重置操作将删除当前数据库并从模板重新创建。\n所有数据将永久丢失！\n\n这个操作不可撤销！"
            : "确定要删除数据库 '" + database_name + "' 吗？\n此操作将断开 " + count +
                  " 个连接并永久删除数据库。\n\n所有数据将永久丢失！\n\n这个操作不可撤销！";
    // No is the default button, so pressing Enter at this question cancels.
    const auto answer = QMessageBox::question(this, "最终确认", question, QMessageBox::Yes | QMessageBox::No,
                                              QMessageBox::No);
    if (answer == QMessageBox::Yes)
        perform_deletion(is_reset());
}

void DeleteDatabaseDialog::perform_deletion(bool reset)
{
    const std::string name = database_name.toStdString();
    try {
        // A new connection; the one used for the listing was already closed in
        // load_connection_info.
        _open_admin_connection("无法重新连接到postgres管理数据库");
        if (!admin_connection->drop_database(name))
            throw base_kit::DatabaseError("删除数据库操作返回失败状态");
        // The drop comes first; if the re-create then fails, the database is already gone and the
        // box reports the reset failure.
        if (reset && !admin_connection->create_database(name, "velk_template"))
            throw base_kit::DatabaseError("重置数据库操作返回失败状态");
        if (reset) {
            QMessageBox::information(this, "重置完成",
                                     "数据库 '" + database_name + "' 已成功重置！\n\n数据库已恢复到初始状态。");
        } else {
            console_line("✓ 数据库 " + name + " 删除成功");
            QMessageBox::information(this, "删除成功", "数据库 '" + database_name + "' 已成功删除！");
        }
        // accept() only closes the dialog's loop; the cleanup below still runs afterwards.
        accept();
    } catch (const std::exception& e) {
        console_line(std::string("✗ 出现错误: ") + e.what());
        QMessageBox::critical(this, "错误信息", QString("删除/重置数据库时出错:\n\n") + e.what());
    }
    // Runs on both paths; after a failure the dialog stays open and a retry opens another
    // connection.
    cleanup();
}

void DeleteDatabaseDialog::cleanup()
{
    close_admin_connection(admin_connection, "✓ 删除对话框中的数据库连接已关闭");
}

void DeleteDatabaseDialog::reject()
{
    // Cancel and Esc come here, so the admin connection is closed before the dialog closes.
    cleanup();
    QDialog::reject();
}

void DeleteDatabaseDialog::closeEvent(QCloseEvent* event)
{
    // Covers closing by the window frame, which does not pass through reject.
    cleanup();
    event->accept();
}
