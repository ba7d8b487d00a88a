// The program entry's exit codes and boxes, on the application class that
// the program itself uses.
#include "console_capture.h"
#include "desk_shell_entry.h"
#include "modal_script.h"

#include "modal_runner/velk_application.h"
#include "signon_form/signon_form.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <stdexcept>

using desk_test::BoxSeen;
using desk_test::ModalScript;
using test_support::ConsoleCapture;

class TestDeskShellEntry : public QObject {
    Q_OBJECT
private slots:
    // configure_desk_shell_application is applied to the running qApp, and the checks read its
    // effects back through QCoreApplication's static getters and the application's style sheet.
    void application_identity()
    {
        configure_desk_shell_application(*qApp);
        QCOMPARE(QCoreApplication::applicationName(), QString("VELK 数据库管理器"));
        QCOMPARE(QCoreApplication::applicationVersion(), QString("2.0.0"));
        QCOMPARE(QCoreApplication::organizationName(), QString("Orvane"));
        QVERIFY(qApp->styleSheet().contains("font-size: 9pt"));
    }

    void cancelled_sign_on_ends_with_0()
    {
        BoxSeen box;
        ModalScript script;
        // Once the sign-on form appears, the script clicks its cancel button; it then waits for a
        // message box, which it would record in box.
        script.then<SignonForm>([](SignonForm* form) { form->cancel_btn->click(); }).box(&box);
        script.start();
        ConsoleCapture console;
        // run_desk_shell returns its exit code directly; a cancel gives 0, and the console holds
        // exactly these three lines and nothing after them.
        QCOMPARE(run_desk_shell(*qApp), 0);
        QCOMPARE(console.lines(), (QStringList{"🚀 启动VELK数据库管理器...", "📋 显示登录对话框...",
                                               "✗ 用户取消登录，程序退出"}));
        // The 100 ms wait gives a late box time to open; the script is still unfinished afterwards
        // only if its box step never ran.
        QTest::qWait(100);
        QVERIFY(!script.finished());  // no box
    }

    // Accepted without a successful sign-on: no parameters to build a window from.
    void accepted_without_parameters_ends_with_1()
    {
        BoxSeen box;
        ModalScript script;
        // accept() closes the form as accepted, although no sign-on ran, so the entry has no
        // parameters or database list to build the window from.
        script.then<SignonForm>([](SignonForm* form) { form->accept(); }).box(&box);
        script.start();
        ConsoleCapture console;
        // The exit code 1 comes back only after the critical box has been shown and closed, so the
        // script is already finished.
        QCOMPARE(run_desk_shell(*qApp), 1);
        QVERIFY(script.finished());
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.title, QString("登录失败"));
        QCOMPARE(box.text, QString("获取数据库信息失败，程序将退出。"));
        QCOMPARE(console.lines().last(), QString("✗ 登录失败：连接参数或数据库列表无效"));
    }

    // A failure that escapes a handler inside a modal loop reaches the entry.
    void failure_out_of_a_loop_ends_with_1()
    {
        BoxSeen box;
        ModalScript script;
        script.then<SignonForm>([](SignonForm*) {
                  // The throw is queued on a zero-delay timer, so it is raised while the form's
                  // modal loop is running rather than inside the script's own step.
                  QTimer::singleShot(0, [] { throw std::runtime_error("处理程序失败"); });
              })
            .box(&box);
        script.start();
        ConsoleCapture console;
        QCOMPARE(run_desk_shell(*qApp), 1);
        QVERIFY(script.finished());
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.title, QString("启动失败"));
        // The box text is a fixed prefix, two newlines, and then the exception's message, which
        // the console line also carries.
        QCOMPARE(box.text, QString("程序启动时出现错误:\n\n处理程序失败"));
        QCOMPARE(console.lines().last(), QString("✗ 程序启动失败: 处理程序失败"));
    }

    // The programs' first lines: each library that reports its start-up does so
    // once, when the program loads it, before the program's own lines.
    void start_up_lines_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("lines");
        // The desk shell prints the same import line twice before its own two start lines; the
        // demo prints only the library lines and then waits.
        QTest::newRow("desk_shell") << QString(VELK_DESK_SHELL_PROGRAM)
                                    << QStringList{"✓ Tags表格增强控件导入成功", "✓ 所有依赖导入成功",
                                                   "✓ 所有依赖导入成功", "🚀 启动VELK数据库管理器...",
                                                   "📋 显示登录对话框..."};
        QTest::newRow("pane_deck demo") << QString(VELK_PANE_DECK_DEMO)
                                        << QStringList{"✓ Tags表格增强控件导入成功", "✓ 所有依赖导入成功"};
    }
    void start_up_lines()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, lines);
        QProcess child;
        child.start(program, QStringList());
        QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
        // Both then wait in a window: what they print by then is all there is.
        QByteArray out;
        QDeadlineTimer deadline(20000);
        // Reading stops once as many newlines as expected have arrived, once 20 s have passed, or
        // once no output arrives for 500 ms.
        while (!deadline.hasExpired() && out.count('\n') < lines.size() && child.waitForReadyRead(500))
            out += child.readAllStandardOutput();
        // One more read of up to 1 s catches any line beyond the expected count, so extra output
        // fails the comparison instead of going unseen.
        child.waitForReadyRead(1000);
        out += child.readAllStandardOutput();
        // Both programs stay in a window and never exit by themselves, so the child is killed
        // before it is reaped.
        child.kill();
        child.waitForFinished(10000);
        // SkipEmptyParts drops the empty piece after the final newline and any blank lines.
        QCOMPARE(QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts), lines);
    }
};

int main(int argc, char** argv)
{
    // This runs before the application object exists, and the tests then run on VelkApplication,
    // so the entry sees the same application class the program uses.
    prepare_desk_shell_attributes();
    VelkApplication app(argc, argv);
    TestDeskShellEntry test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_desk_shell_entry.moc"
