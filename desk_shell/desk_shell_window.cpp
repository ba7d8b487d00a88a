// Construction, layout, status bar, start-up choice, switch, monitor and close.
#include "desk_shell_window.h"

#include "base_kit/console.h"
#include "catalog_panel/catalog_panel.h"
#include "conn_kit/postgresql_connection.h"
#include "pane_deck/velk_multi_table_widget.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

using base_kit::console_line;

namespace {

// Converts the sign-on's UTF-8 names to a QStringList, keeping their order.
QStringList to_qt(const std::vector<std::string>& names)
{
    QStringList list;
    for (const std::string& name : names)
        list.append(QString::fromStdString(name));
    return list;
}

std::string text(const QString& s)
{
    return s.toStdString();
}

}  // namespace

// The list is converted in the initializer, before setup_ui; the constructor then picks the
// start-up database, which opens the long-lived connection.
DeskShellWindow::DeskShellWindow(const ConnectionParams& params, const std::vector<std::string>& databases)
    : QMainWindow(nullptr), connection_params(params), available_databases(to_qt(databases))
{
    setup_ui();
    initialize_database_connection();
}

DeskShellWindow::~DeskShellWindow()
{
    // The timer has no parent, so Qt never deletes it; closeEvent nulls the pointer after
    // deleteLater, so this delete then does nothing.
    delete connection_timer;
}

QString DeskShellWindow::_server_text() const
{
    // For example, host "localhost" and port 22400 give "localhost:22400".
    return QString::fromStdString(connection_params.host) + ":" + QString::number(connection_params.port);
}

QStringList DeskShellWindow::managed_names(const QStringList& databases)
{
    QStringList managed;
    for (const QString& name : databases)
        if (name.toLower().startsWith(QLatin1String("velk")))
            managed.append(name);
    return managed;
}

void DeskShellWindow::setup_ui()
{
    setWindowTitle("VELK 数据库管理器 " + _server_text());
    // Joined as given, "./" included, beside the program's own file.
    const QString icon_path = QCoreApplication::applicationDirPath() + "/./pics/manager_icon.ico";
    console_line("当前图标路径: " + text(icon_path));
    setWindowIcon(QIcon(icon_path));
    resize(1000, 800);

    auto* central = new QWidget;
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 5, 10, 5);
    auto* title = new QLabel("🗃️ VELK 数据库管理器 " + _server_text());
    // Not QFont(QString(), ...): an empty family resolves to a serif face here.
    QFont title_font = title->font();
    title_font.setPointSize(15);
    title_font.setBold(true);
    title->setFont(title_font);
    title->setStyleSheet("color: #2c3e50; padding: 5px;");
    header->addWidget(title);
    header->addStretch();
    layout->addLayout(header);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(splitter);

    catalog_panel = new CatalogPanel;
    catalog_panel->set_connection_params(connection_params);
    connect(catalog_panel, &CatalogPanel::database_selected, this, &DeskShellWindow::on_database_selected);
    connect(catalog_panel, &CatalogPanel::create_database_requested, this,
            &DeskShellWindow::on_create_database_requested);
    connect(catalog_panel, &CatalogPanel::delete_database_requested, this,
            &DeskShellWindow::on_delete_database_requested);
    connect(catalog_panel, &CatalogPanel::reset_database_requested, this,
            &DeskShellWindow::on_reset_database_requested);
    splitter->addWidget(catalog_panel);

    multi_table_widget = new VELKMultiTableWidget;
    connect(multi_table_widget, &VELKMultiTableWidget::status_updated, this,
            &DeskShellWindow::update_global_status);
    splitter->addWidget(multi_table_widget);

    // The status labels are created here; initialize_database_connection writes to them, so
    // setup_ui must run first.
    setup_status_bar();
    setStyleSheet(
        "QMainWindow { background-color: #f8f9fa; }"
        "QSplitter::handle { background-color: #dee2e6; width: 2px; }"
        "QSplitter::handle:hover { background-color: #adb5bd; }");
}

void DeskShellWindow::setup_status_bar()
{
    QStatusBar* bar = statusBar();
    status_database_label = new QLabel("请先登录数据库服务器");
    status_database_label->setStyleSheet("color: #2c3e50; padding: 2px 10px;");
    // Stretch 1 lets the database label take the spare width, while the loading label stays pinned
    // at the right.
    bar->addWidget(status_database_label, 1);
    status_loading_label = new QLabel(QString());
    status_loading_label->setStyleSheet("color: #7f8c8d; padding: 2px 10px;");
    status_loading_label->setAlignment(Qt::AlignRight);
    bar->addPermanentWidget(status_loading_label);
}

void DeskShellWindow::update_global_status(const QString& message)
{
    status_loading_label->setText(message);
}

void DeskShellWindow::initialize_database_connection()
{
    try {
        status_database_label->setText("已连接到服务器 " + _server_text());
        status_loading_label->setText(QString());
        catalog_panel->update_database_list(available_databases);
        const QStringList managed = managed_names(available_databases);
        if (!managed.isEmpty())
            on_database_selected(managed.contains("velk_default") ? QStringLiteral("velk_default") : managed.first());
        console_line("✓ 数据库服务器连接成功: " + text(_server_text()));
        console_line("✓ 找到 " + std::to_string(managed.size()) + " 个VELK数据库");
    } catch (const std::exception& e) {
        console_line(std::string("✗ 初始化数据库连接失败: ") + e.what());
        QMessageBox::critical(this, "初始化失败", QString("初始化数据库连接时出错:\n\n") + e.what());
        // on_database_selected catches its own exceptions, so this handler sees only failures from
        // the other steps.
        close();
    }
}

void DeskShellWindow::on_database_selected(const QString& database_name)
{
    // Kept to restore the current database if the switch fails before the new connection is in
    // place.
    const std::optional<QString> previous = current_database;
    try {
        console_line("正在切换到数据库: " + text(database_name));
        current_database = database_name;
        const ConnectionParams params = connection_params.with_database(text(database_name));
        establish_long_connection(params);
        multi_table_widget->set_connection_params(params, pg_connection);
        multi_table_widget->set_database_title(database_name);
        catalog_panel->set_connected_database(database_name);
        status_database_label->setText("当前数据库: " + _server_text() + "/" + database_name);
        console_line("✓ 成功切换到数据库: " + text(database_name));
    } catch (const std::exception& e) {
        // A failed connect leaves the held connection in use, so the current
        // database stays the one it belongs to.
        if (!pg_connection || pg_connection->database() != text(database_name))
            current_database = previous;
        console_line(std::string("✗ 切换数据库失败: ") + e.what());
        QMessageBox::critical(this, "错误", QString("切换数据库时出错:\n\n") + e.what());
        status_database_label->setText("数据库切换失败");
        status_loading_label->setText(QString());
    }
}

void DeskShellWindow::establish_long_connection(const ConnectionParams& params)
{
    try {
        // Shared, so that the table widget and its loaders can hold the same object.
        auto fresh = std::make_shared<PostgreSQLConnection>(params);
        fresh->connect(10.0);
        // Loader threads may still hold the old object: it stays valid, closed.
        if (pg_connection)
            pg_connection->disconnect();
        pg_connection = std::move(fresh);
        start_connection_monitor();
        console_line("✓ 长连接已建立到数据库: " + params.database);
    } catch (const std::exception& e) {
        console_line(std::string("✗ 建立长连接失败: ") + e.what());
        // Rethrown so that callers can restore their own state.
        throw;
    }
}

void DeskShellWindow::start_connection_monitor()
{
    // A reconnection runs inside the old timer's own timeout.
    if (connection_timer) {
        connection_timer->stop();
        connection_timer->deleteLater();
    }
    // A new timer without parent; 90000 ms is one check every 90 seconds.
    connection_timer = new QTimer;
    connect(connection_timer, &QTimer::timeout, this, &DeskShellWindow::check_connection_status);
    connection_timer->start(90000);
    console_line("✓ 连接状态监控已启动");
}

void DeskShellWindow::check_connection_status()
{
    if (!pg_connection)
        return;
    // Empty when no switch has succeeded; the reconnect below then passes an empty database name.
    const std::string name = current_database ? text(*current_database) : std::string();
    try {
        std::shared_ptr<DriverConnection> driver = pg_connection->connection();
        if (!driver)
            throw base_kit::DatabaseError("数据库未连接");
        DriverConnection::Cursor cursor = driver->cursor();
        // A minimal round trip; any exception from here on counts as a lost connection.
        cursor.execute("SELECT 1");
        cursor.close();
        console_line("✓ 数据库连接正常 [" + name + "] " +
                     text(QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss")));
        // A healthy connection skips the reconnect.
        return;
    } catch (const std::exception& e) {
        console_line(std::string("⚠ 检测到连接断开，尝试重新连接: ") + e.what());
    }
    try {
        const ConnectionParams params = connection_params.with_database(name);
        // This replaces the monitor timer from inside its own timeout, which is why
        // start_connection_monitor uses deleteLater.
        establish_long_connection(params);
        // The table widget gets the new shared connection; the old object stays valid but closed
        // for anyone still holding it.
        multi_table_widget->set_connection_params(params, pg_connection);
        console_line("✓ 数据库连接已自动恢复");
    } catch (const std::exception& e) {
        // Only logged: establish_long_connection threw before restarting the monitor, so the
        // current timer stays and retries after the next interval.
        console_line(std::string("✗ 自动重连失败: ") + e.what());
    }
}

void DeskShellWindow::closeEvent(QCloseEvent* event)
{
    try {
        if (connection_timer) {
            connection_timer->stop();
            // deleteLater, then a null pointer, so the destructor's delete finds nothing.
            connection_timer->deleteLater();
            connection_timer = nullptr;
        }
        if (pg_connection) {
            pg_connection->disconnect();
            pg_connection.reset();
        }
        // The tab widget's cleanup runs after the long-lived connection has been closed.
        if (multi_table_widget)
            multi_table_widget->cleanup();
        console_line("✓ 长连接已断开，应用程序正常退出");
    } catch (const std::exception& e) {
        console_line(std::string("⚠ 退出时出现警告: ") + e.what());
    }
    // The close is accepted even when a step above threw.
    event->accept();
}
