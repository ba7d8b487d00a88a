// A main-like function for the leaving test: starts an export or a
// create-from-package run from a panel, lets the event loop run for a while,
// destroys the panel and returns from main, as the program does when its main
// window is closed mid-run.
// Arguments: export <database> <output folder> <delay ms>
//        or: import <new database> <package> <delay ms>
#include "catalog_panel.h"
#include "export_dialog.h"
#include "import_dialog.h"
#include "server_params.h"

#include <QApplication>
#include <QTimer>

#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 5)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    const QString path = QString::fromLocal8Bit(argv[3]);
    const int delay_ms = QString::fromLocal8Bit(argv[4]).toInt();
    const ConnectionParams server = test_support::server_params();

    auto panel = std::make_unique<CatalogPanel>();
    panel->set_connection_params(server);
    panel->show();
    if (mode == QLatin1String("export")) {
        ExportRequest request;
        request.start = QDateTime::fromSecsSinceEpoch(0);
        request.end = QDateTime::currentDateTime().addDays(1);
        request.output_dir = path;
        request.export_name = QStringLiteral("leaving");
        panel->start_export(name, request);
    } else {
        ImportRequest request;
        request.database_name = name;
        request.zip_file = path;
        request.host = server.host;
        request.port = server.port;
        request.user = server.user;
        request.password = server.password;
        panel->start_create_and_import(request);
    }
    QTimer::singleShot(delay_ms, &app, &QCoreApplication::quit);
    app.exec();
    panel.reset();
    return 0;
}
