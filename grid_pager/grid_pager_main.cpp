/*
 * Starts a standalone test application that shows one TestMainWindow and runs the event loop
 * through exec_app.
 */
#include "test_main_window.h"

#include "modal_runner/modal_runner.h"
#include "modal_runner/velk_application.h"

int main(int argc, char** argv)
{
    VelkApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("分页表格测试"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    TestMainWindow window;
    window.show();
    return exec_app(app);
}
