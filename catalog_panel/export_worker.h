#pragma once
#include "background_run.h"
#include "base_kit/date_time.h"
#include "conn_kit/records.h"
#include "export_dialog.h"
#include "json_metatype.h"

#include <string>
#include <utility>
#include <vector>

class ExportProgressDialog;

// One export run on its own thread: own connection, the export engine, and
// the outcome as signals that start() wires, queued, to the run's window.
class ExportWorker : public BackgroundRun {
    Q_OBJECT
public:
    ExportWorker(const std::optional<ConnectionParams>& server, const QString& database_name,
                 const ExportRequest& params);

    // Wires the signals to window, starts the thread, and lets the thread
    // delete itself when it ends; the panel that keeps it stops it when it goes.
    void start_for(ExportProgressDialog* window);

signals:
    void progress_signal(const nlohmann::ordered_json& info);
    void finished_signal(const nlohmann::ordered_json& result);
    void error_signal(const QString& message);
    void append_signal(const QString& text);

protected:
    void run() override;

private:
    std::optional<ConnectionParams> server_;
    QString database_name_;
    ExportRequest params_;
};

namespace catalog_panel {
// libpq keywords and values of a server and one database; no keyword is given twice.
std::vector<std::pair<std::string, std::string>> connection_keywords(const std::string& host, int port,
                                                                     const std::string& user,
                                                                     const std::string& password,
                                                                     const std::string& database);
// A local wall-clock date-time as the engine's date-time with the local offset.
base_kit::DateTime engine_datetime(const QDateTime& local);
}  // namespace catalog_panel
