/*
 * Builds a test window with connection fields above a VELKMultiTableWidget and hands that widget a
 * shared connection when the button is pressed. set_connection reads the fields, replacing empty
 * ones with defaults, connects, and swaps the new connection in before disconnecting the old one.
 * The destructor disconnects whatever connection is held last and asks the widget to clean up.
 */
#include "demo_window.h"

#include "velk_multi_table_widget.h"

#include "conn_kit/postgresql_connection.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace pane_deck {

// Serves both as the host field's starting text and as the fallback when that field is empty.
const char* const LOCAL_HOST = "localhost";

TestMainWindow::TestMainWindow() : QMainWindow(nullptr)
{
    setup_ui();
}

TestMainWindow::~TestMainWindow()
{
    // connection_ is null when no attempt was made or the last attempt failed, so only a
    // connection that was made gets disconnected.
    if (connection_)
        connection_->disconnect();
    multi_table_widget->cleanup();
}

void TestMainWindow::setup_ui()
{
    setWindowTitle(QStringLiteral("VELK多表格Tab控件测试"));
    setGeometry(100, 100, 1600, 900);
    auto* central_widget = new QWidget;
    setCentralWidget(central_widget);
    auto* main_layout = new QVBoxLayout(central_widget);
    main_layout->setContentsMargins(10, 10, 10, 10);

    auto* config_group = new QGroupBox(QStringLiteral("数据库连接配置"));
    auto* config_layout = new QFormLayout(config_group);
    host_edit = new QLineEdit(QString::fromLatin1(LOCAL_HOST));
    port_spin = new QSpinBox;
    // The range keeps the port from ever being 0 or above 65535.
    port_spin->setRange(1, 65535);
    port_spin->setValue(22400);
    user_edit = new QLineEdit(QStringLiteral("postgres"));
    password_edit = new QLineEdit;
    password_edit->setEchoMode(QLineEdit::Password);
    database_edit = new QLineEdit(QStringLiteral("velk_default"));
    config_layout->addRow(QStringLiteral("主机:"), host_edit);
    config_layout->addRow(QStringLiteral("端口:"), port_spin);
    config_layout->addRow(QStringLiteral("用户名:"), user_edit);
    config_layout->addRow(QStringLiteral("密码:"), password_edit);
    config_layout->addRow(QStringLiteral("数据库:"), database_edit);
    auto* connect_btn = new QPushButton(QStringLiteral("设置连接参数"));
    connect(connect_btn, &QPushButton::clicked, this, [this] { set_connection(); });
    config_layout->addRow(QString(), connect_btn);
    main_layout->addWidget(config_group);

    multi_table_widget = new VELKMultiTableWidget;
    main_layout->addWidget(multi_table_widget);
    config_group->setMaximumHeight(200);
}

void TestMainWindow::set_connection()
{
    ConnectionParams params;
    // An empty field takes the same default the field starts with; the password has no default and
    // passes through even when empty.
    params.host = host_edit->text().isEmpty() ? LOCAL_HOST : host_edit->text().toStdString();
    params.port = port_spin->value();
    params.user = user_edit->text().isEmpty() ? "postgres" : user_edit->text().toStdString();
    params.password = password_edit->text().toStdString();
    params.database = database_edit->text().isEmpty() ? "velk_default" : database_edit->text().toStdString();

    // The tabs load over a long-lived connection, as in the main program.
    auto fresh = std::make_shared<PostgreSQLConnection>(params);
    QString failure;
    try {
        fresh->connect();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
        // After a failure fresh becomes null, so the widget below still receives the new
        // parameters, but with no connection instead of the previous one.
        fresh.reset();
    }
    // The widget switches to the new connection before the old one is disconnected, so it never
    // holds a connection that has already been closed.
    std::shared_ptr<PostgreSQLConnection> previous = std::exchange(connection_, fresh);
    multi_table_widget->set_connection_params(params, connection_);
    if (previous)
        previous->disconnect();
    // The error is shown only after the swap, so a failed attempt still gives up the old
    // connection.
    if (!failure.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("连接失败"), failure);
        return;
    }
    QMessageBox::information(this, QStringLiteral("成功"), QStringLiteral("连接参数已设置，现在可以加载数据了！"));
}

}  // namespace pane_deck
