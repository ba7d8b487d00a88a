/*
 * Checks the modal helpers exec_dialog, exec_menu and exec_app under a VelkApplication. Each test
 * arms a timer or single-shot callback that acts on the dialog, menu or application once its event
 * loop is running, then compares what the helper returns. Dialog results and menu choices must
 * come back as Qt reports them, and a menu given an action must be placed with that action under
 * the point. Exceptions thrown in slots, even inside a nested dialog loop, must reach the caller
 * of exec_app or exec_dialog and leave no loop pending, so later calls run normally.
 */
#include "modal_runner/modal_runner.h"
#include "modal_runner/velk_application.h"

#include <QDialog>
#include <QMenu>
#include <QTimer>
#include <QtTest>

#include <stdexcept>

namespace {

// A separate type, so each test catches only the exceptions it throws itself.
struct SlotFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs action on the dialog or menu once its modal loop shows it.
template <typename Widget, typename Action>
void when_shown(Widget* widget, Action action)
{
    // The timer is parented to the widget and deleted with it. Polling every 10 ms waits until the
    // modal loop has made the widget visible.
    auto* timer = new QTimer(widget);
    QObject::connect(timer, &QTimer::timeout, widget, [widget, timer, action] {
        if (!widget->isVisible())
            return;
        // The timer stops before the action runs, so an action that throws or opens its own loop
        // never runs twice.
        timer->stop();
        action(widget);
    });
    timer->start(10);
}

}  // namespace

class TestModalRunner : public QObject {
    Q_OBJECT
private slots:
    void dialog_results_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<int>("expected");
        QTest::newRow("accept") << 0 << int(QDialog::Accepted);
        QTest::newRow("reject") << 1 << int(QDialog::Rejected);
        // Closing through close() ends the dialog as Rejected, the same as reject().
        QTest::newRow("close button") << 2 << int(QDialog::Rejected);
        // done() with a code of its own returns that code, 7, unchanged.
        QTest::newRow("done with own code") << 3 << 7;
    }

    void dialog_results()
    {
        QFETCH(int, how);
        QFETCH(int, expected);
        QDialog dialog;
        when_shown(&dialog, [how](QDialog* d) {
            switch (how) {
            case 0: d->accept(); break;
            case 1: d->reject(); break;
            case 2: d->close(); break;
            default: d->done(7); break;
            }
        });
        QCOMPARE(exec_dialog(dialog), expected);
        // The dialog is hidden afterwards, whatever ended it.
        QVERIFY(!dialog.isVisible());
    }

    void menu_dismissed_gives_null()
    {
        QMenu menu;
        menu.addAction("a");
        QAction* placed = menu.addAction("b");
        const QPoint pos(200, 200);
        QRect placed_rect;
        when_shown(&menu, [&placed_rect, placed](QMenu* m) {
            // actionGeometry is relative to the menu, so it is shifted by the menu's position
            // before it is compared with the global point.
            placed_rect = m->actionGeometry(placed).translated(m->pos());
            QTest::keyClick(m, Qt::Key_Escape);
        });
        // Escape dismisses the menu, which exec_menu reports as a null action.
        QCOMPARE(exec_menu(menu, pos, placed), static_cast<QAction*>(nullptr));
        // The given action is placed under the point.
        QVERIFY2(placed_rect.top() <= pos.y() && pos.y() <= placed_rect.bottom(),
                 qPrintable(QString("%1..%2").arg(placed_rect.top()).arg(placed_rect.bottom())));
    }

    void menu_choice_comes_back()
    {
        QMenu menu;
        menu.addAction("first");
        QAction* second = menu.addAction("second");
        int triggered = 0;
        connect(second, &QAction::triggered, this, [&triggered] { ++triggered; });
        QPoint shown_at;
        when_shown(&menu, [second, &shown_at](QMenu* m) {
            shown_at = m->pos();
            m->setActiveAction(second);
            QTest::keyClick(m, Qt::Key_Return);
        });
        // Return chooses the active action. exec_menu returns it, and the action's triggered
        // signal still fires once.
        QCOMPARE(exec_menu(menu, QPoint(10, 10)), second);
        QCOMPARE(triggered, 1);
        // Without an action the menu's corner is at the point.
        QCOMPARE(shown_at, QPoint(10, 10));
    }

    void app_exit_code_unchanged()
    {
        // The code passed to exit() comes back unchanged, first 42 and then 0, from repeated runs
        // on the same application.
        QTimer::singleShot(0, qApp, [] { qApp->exit(42); });
        QCOMPARE(exec_app(*qApp), 42);
        QTimer::singleShot(0, qApp, [] { qApp->exit(0); });
        QCOMPARE(exec_app(*qApp), 0);
    }

    void failure_in_slot_reaches_exec_app_caller()
    {
        // The exception leaves the slot, ends the event loop and is rethrown from exec_app with
        // its message intact.
        QTimer::singleShot(0, qApp, [] { throw SlotFailure("启动失败原因"); });
        try {
            exec_app(*qApp);
            QFAIL("exec_app returned");
        } catch (const SlotFailure& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("启动失败原因"));
        }
        // The application is usable again afterwards.
        QTimer::singleShot(0, qApp, [] { qApp->exit(5); });
        QCOMPARE(exec_app(*qApp), 5);
    }

    void failure_inside_nested_dialog_reaches_exec_app_caller()
    {
        int inner_result = -1;
        // The inner dialog's loop runs inside the application's loop. Its exec_dialog returns
        // Rejected instead of throwing, and the failure is delivered later to exec_app's caller.
        QTimer::singleShot(0, qApp, [&inner_result] {
            QDialog dialog;
            when_shown(&dialog, [](QDialog*) { throw SlotFailure("inner"); });
            inner_result = exec_dialog(dialog);
        });
        QVERIFY_EXCEPTION_THROWN(exec_app(*qApp), SlotFailure);
        QCOMPARE(inner_result, int(QDialog::Rejected));
    }

    void failure_in_top_level_dialog_reaches_caller()
    {
        QDialog dialog;
        when_shown(&dialog, [](QDialog*) { throw SlotFailure("dialog"); });
        // With no outer exec_app, the failure comes out of exec_dialog itself, and the dialog is
        // left hidden.
        QVERIFY_EXCEPTION_THROWN(exec_dialog(dialog), SlotFailure);
        QVERIFY(!dialog.isVisible());
        // Later modal loops run normally: nothing is left pending.
        QDialog next;
        when_shown(&next, [](QDialog* d) { d->done(3); });
        QCOMPARE(exec_dialog(next), 3);
    }
};

int main(int argc, char** argv)
{
    // A VelkApplication is created instead of the application QTEST_MAIN would make, so every
    // helper runs under it.
    VelkApplication app(argc, argv);
    TestModalRunner test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_modal_runner.moc"
