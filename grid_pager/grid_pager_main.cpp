#include "test_main_window.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("分页表格测试"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    TestMainWindow window;
    window.show();
    return app.exec();
}
