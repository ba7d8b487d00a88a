// Connection parameters and the panel's own re-reading of the server's list.
#include "catalog_panel.h"

#include "base_kit/console.h"
#include "conn_kit/postgresql_connection.h"

#include <QMessageBox>

#include <exception>
#include <memory>

void CatalogPanel::set_connection_params(const ConnectionParams& params)
{
    // The panel keeps the login only; its own connections always go to "postgres".
    connection_params = params.with_database("postgres");
}

void CatalogPanel::refresh_database_list()
{
    if (!connection_params) {
        QMessageBox::information(this, QStringLiteral("无法刷新"), QStringLiteral("尚未设置数据库服务器连接参数"));
        return;
    }
    std::unique_ptr<PostgreSQLConnection> admin;
    try {
        admin = std::make_unique<PostgreSQLConnection>(connection_params->host, connection_params->port,
                                                       connection_params->user, connection_params->password,
                                                       "postgres");
        admin->connect(5.0);
        QStringList names;
        for (const std::string& name : admin->get_database_list())
            names.append(QString::fromStdString(name));
        update_database_list(names);
    } catch (const std::exception& e) {
        report_refresh_failure(this, e.what());
    }
    if (admin) {
        admin->disconnect();
        base_kit::console_line("✓ 管理员连接已关闭");
    }
}

void CatalogPanel::report_refresh_failure(QWidget* parent, const std::string& cause)
{
    base_kit::console_line("✗ 刷新数据库列表失败: " + cause);
    // The list keeps what it showed, which may be out of date: say so where the user looks.
    QMessageBox::warning(parent, QStringLiteral("刷新失败"),
                         QStringLiteral("刷新数据库列表失败:\n\n") + QString::fromStdString(cause));
}
