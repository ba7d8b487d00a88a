/*
 * Starts the Qt application with high-DPI scaling and high-DPI pixmaps switched on before
 * QApplication exists, names it, and runs the demonstration window's event loop.
 */
#include "demo_window.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VELK多表格Tab控件"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    pane_deck::TestMainWindow window;
    window.show();
    return app.exec();
}
