#pragma once
// Export and import through the engines and the import program, against the
// test server.
#include "console_capture.h"
#include "pack_writer/pack_writer.h"
#include "test_server.h"

#include "base_kit/date_time.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>

#include <nlohmann/json.hpp>

#include <string>

namespace fixtures {

// The import program's target database setting for a database of the test server.
inline nlohmann::ordered_json import_target(const std::string& dbname) {
    const auto s = test_support::server();
    return {{"host", s.host}, {"port", s.port}, {"user", s.user}, {"dbname", dbname}};
}

// The export's summary of the samples in [from, to) (Unix seconds), written
// quietly into folder under the name.
inline nlohmann::ordered_json export_window(PGconn* conn, long long from, long long to, const std::string& folder,
                                            const std::string& name) {
    ConsoleCapture quiet;
    return pack_writer::export_velk_optimized(conn, base_kit::DateTime::from_micros(from * 1000000, 0),
                                              base_kit::DateTime::from_micros(to * 1000000, 0), folder, name);
}

// What a run of the import program gave.
struct ProgramOutcome {
    int exit_code = -1;
    QString out;
    QString err;
};

// Runs the import program on export_file into target (an import_target), with
// the options setting as given.
inline ProgramOutcome run_import_program(const std::string& export_file, const nlohmann::ordered_json& target,
                                         const QString& options_text = QStringLiteral("{}")) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELK_EXPORT_FILE", QString::fromStdString(export_file));
    env.insert("VELK_TARGET_DB_CONFIG", QString::fromStdString(target.dump()));
    env.insert("VELK_IMPORT_OPTIONS", options_text);
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationDirPath() + "/pack_loader_import", QStringList());
    p.waitForFinished(300000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

}  // namespace fixtures
