#pragma once
// The three modal loops of the system. Each runs exactly the toolkit call and
// hands its result back unchanged. Under a VelkApplication, a failure that a
// handler let escape inside the loop is carried out of the loop and rethrown
// by the outermost of these calls (see velk_application.h).
#include <QPoint>

class QAction;
class QApplication;
class QDialog;
class QMenu;

// QApplication::exec(): the loop's exit code.
int exec_app(QApplication& app);

// QDialog::exec(): Accepted, Rejected or the value given to done().
int exec_dialog(QDialog& dialog);

// QMenu::exec(pos, action): the triggered action, or nullptr when dismissed.
QAction* exec_menu(QMenu& menu, const QPoint& pos, QAction* action = nullptr);
