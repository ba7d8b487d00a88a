/*
 * Wraps the three Qt modal calls in a VelkApplication::LoopScope. Each scope registers how to end
 * its loop after a failure, and finish rethrows that failure once the outermost loop has returned.
 */
#include "modal_runner.h"

#include "velk_application.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>

int exec_app(QApplication& app)
{
    VelkApplication::LoopScope scope([&app] { app.exit(1); });
    int result = app.exec();
    scope.finish();
    return result;
}

int exec_dialog(QDialog& dialog)
{
    // Hiding ends QDialog::exec without emitting finished/rejected.
    QPointer<QDialog> guard(&dialog);
    VelkApplication::LoopScope scope([guard] { if (guard) guard->hide(); });
    int result = dialog.exec();
    scope.finish();
    return result;
}

QAction* exec_menu(QMenu& menu, const QPoint& pos, QAction* action)
{
    // QPointer becomes null if the menu is destroyed, so the close function never touches a
    // deleted object.
    QPointer<QMenu> guard(&menu);
    VelkApplication::LoopScope scope([guard] { if (guard) guard->hide(); });
    QAction* chosen = menu.exec(pos, action);
    scope.finish();
    return chosen;
}
