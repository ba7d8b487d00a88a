/*
 * Runs one connection test on its own thread. It connects with a ten-second limit and the shared
 * stop flag, reads the server version, and lists non-template databases whose names start with
 * velk. Any exception becomes a failure message, and test_completed is emitted once at the end
 * either way.
 */
#include "connection_test_thread.h"

#include "postgresql_connection.h"

#include <exception>

ConnectionTestThread::ConnectionTestThread(const ConnectionParams& connection_params)
    : QThread(nullptr), connection_params(connection_params)
{
}

void ConnectionTestThread::run()
{
    bool success = false;
    QString message;
    QStringList names;
    try {
        PostgreSQLConnection connection(connection_params);
        connection.connect(10.0, stop_);
        const QueryResult version_result = connection.execute_query("SELECT version()");
        // An empty result or empty first row falls back to an unknown-version text instead of
        // indexing past the end.
        const QString version = version_result.rows.empty() || version_result.rows.front().empty()
                                    ? QStringLiteral("未知版本")
                                    : QString::fromStdString(version_result.rows.front().front());
        const QueryResult databases = connection.execute_query(
            "SELECT datname FROM pg_database "
            "WHERE datname LIKE 'velk%' AND datistemplate = false "
            "ORDER BY datname");
        for (const auto& row : databases.rows)
            names.append(QString::fromStdString(row.at(0)));
        connection.disconnect();
        message = QStringLiteral("连接成功！\n数据库版本: %1\n找到 %2 个VELK数据库")
                      .arg(version, QString::number(names.size()));
        success = true;
    } catch (const std::exception& e) {
        message = QStringLiteral("连接失败:\n") + QString::fromUtf8(e.what());
        // Clearing matters when row.at(0) throws partway through the loop: a half-filled list is
        // never reported with a failure.
        names.clear();
    } catch (...) {
        message = QStringLiteral("连接失败:\n未知错误");
        names.clear();
    }
    // This is emitted on the worker thread, so receivers living on the interface thread get it
    // queued.
    emit test_completed(success, message, names);
}
