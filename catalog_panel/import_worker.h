#pragma once
#include "background_run.h"
#include "import_dialog.h"
#include "base_kit/pq_util.h"
#include "json_metatype.h"

#include <string>

class ImportProgressDialog;

// One create-from-package run on its own thread: creates the database from the
// template, validates the package and imports it over connections of its own,
// with the console captured into the run's window.
class ImportWorker : public BackgroundRun {
    Q_OBJECT
public:
    static constexpr const char* default_template = "velk_template";

    // template_name: the database the new one is a copy of.
    explicit ImportWorker(const ImportRequest& params, std::string template_name = default_template);

    // Wires the signals to window, starts the thread, and lets the thread
    // delete itself when it ends; the panel that keeps it stops it when it goes.
    void start_for(ImportProgressDialog* window);

signals:
    void append_signal(const QString& text);
    void error_signal(const QString& msg);
    void stage_signal(const nlohmann::ordered_json& info);

protected:
    void run() override;

private:
    void _stage(const char* name);
    // The guarded steps; throws the failure that the window shows.
    void _create_and_import(base_kit::PgConn& admin_conn, base_kit::PgConn& target_conn);
    void _install_policies(const std::string& safe_name);
    base_kit::PgConn _connect(const std::string& database);

    ImportRequest params_;
    const std::string template_name_;
    // The database this run made; it stays when a later step fails.
    std::string created_;
};
