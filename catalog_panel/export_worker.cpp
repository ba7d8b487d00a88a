/*
 * Runs one export on its own thread and reports only through signals. start_for relays the
 * worker's four signals to the window's signals of the same names, arranges for the object to be
 * deleted once the thread finishes, and then starts it. run opens its own connection to the chosen
 * database and passes the local wall-clock window to pack_writer::export_velk_optimized, with a
 * callback that emits each progress record. It then emits finished_signal, or error_signal for any
 * exception, and closes the connection at the end whatever happened.
 */
#include "export_worker.h"

#include "base_kit/console.h"
#include "base_kit/errors.h"
#include "base_kit/pq_util.h"
#include "export_progress.h"
#include "pack_writer/pack_writer.h"

#include <exception>

namespace catalog_panel {

std::vector<std::pair<std::string, std::string>> connection_keywords(const std::string& host, int port,
                                                                     const std::string& user,
                                                                     const std::string& password,
                                                                     const std::string& database)
{
    // Every value is a string, so the port is passed as its decimal text, for example 5432 as
    // "5432".
    return {{"host", host},
            {"port", std::to_string(port)},
            {"user", user},
            {"password", password},
            {"dbname", database}};
}

base_kit::DateTime engine_datetime(const QDateTime& local)
{
    const QDate d = local.date();
    const QTime t = local.time();
    base_kit::CivilTime wall;
    wall.year = d.year();
    wall.month = d.month();
    wall.day = d.day();
    wall.hour = t.hour();
    wall.minute = t.minute();
    wall.second = t.second();
    // Only milliseconds carry over: 14:05:09.250 becomes 250000 microseconds.
    wall.microsecond = t.msec() * 1000;
    return base_kit::DateTime::from_local_civil(wall);
}

}  // namespace catalog_panel

ExportWorker::ExportWorker(const std::optional<ConnectionParams>& server, const QString& database_name,
                           const ExportRequest& params)
    : server_(server), database_name_(database_name), params_(params)
{
    catalog_panel::register_json_metatype();
}

void ExportWorker::start_for(ExportProgressDialog* window)
{
    relay(&ExportWorker::progress_signal, window, &ExportProgressDialog::progress_signal);
    relay(&ExportWorker::finished_signal, window, &ExportProgressDialog::finished_signal);
    relay(&ExportWorker::error_signal, window, &ExportProgressDialog::error_signal);
    relay(&ExportWorker::append_signal, window, &ExportProgressDialog::append_signal);
    // Once the thread ends the object deletes itself, so no one may touch it after the run is
    // over.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    start();
}

void ExportWorker::run()
{
    const ThreadCryptoRelease release;
    base_kit::PgConn conn;
    try {
        // Missing parameters fail like any other error and reach the window as error_signal.
        if (!server_)
            throw base_kit::DatabaseError("没有连接参数");
        conn = base_kit::connect(catalog_panel::connection_keywords(server_->host, server_->port, server_->user,
                                                                    server_->password, database_name_.toStdString()),
                                 std::nullopt, &stop_);
        std::optional<std::string> name;
        if (params_.export_name)
            name = params_.export_name->toStdString();
        // Emitted from the worker thread; the relays carry each record on to the window.
        const auto cb = [this](const nlohmann::ordered_json& info) { emit progress_signal(info); };
        const nlohmann::ordered_json summary = pack_writer::export_velk_optimized(
            conn.get(), catalog_panel::engine_datetime(params_.start), catalog_panel::engine_datetime(params_.end),
            params_.output_dir.toStdString(), name, cb);
        emit finished_signal(summary);
    } catch (const std::exception& e) {
        // The console write is wrapped so that a failure to log cannot keep the error from being
        // reported.
        try {
            base_kit::console_line(std::string("Error in start_export: ") + e.what());
        } catch (...) {
        }
        emit error_signal(QString::fromUtf8(e.what()));
    } catch (...) {
        emit error_signal(QStringLiteral("未知错误"));
    }
    // conn stays empty when the connection attempt itself threw, and then no close line is sent.
    if (conn) {
        // The connection is released only after the outcome signal has been emitted.
        conn.reset();
        emit append_signal(QStringLiteral("导出连接已关闭"));
    }
}
