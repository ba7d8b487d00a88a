// The sign-on flow against the real test server: both buttons, the key
// handling, the result and closing during an attempt.
#include "signon_fixture.h"
#include "signon_form.h"
#include "silent_proxy.h"
#include "test_server.h"
#include "watchdog.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

// Logged once at the start of each connection attempt, so counting it counts attempts.
const std::string connect_line = "🔍 测试连接并尝试连接到数据库...";

}  // namespace

class TestSignonFlow : public QObject {
    Q_OBJECT
    QTemporaryDir settings_dir;

private slots:
    // Settings are redirected before any form exists, and cleanup empties them after each test so
    // stored keys cannot leak from one test into the next.
    void initTestCase() { use_private_settings(settings_dir.path()); }
    void cleanup() { clear_store(); }

    void test_button_reports_and_keeps_dialog_open()
    {
        BoxAnswerer answers;
        SignonForm form;
        fill_form(form, server_password());
        form.show();

        // While the attempt runs, test, connect and password are disabled, but cancel and the
        // remember checkbox stay usable.
        form.test_btn->click();
        QVERIFY(form.progress_bar->isVisible());
        QCOMPARE(form.status_label->text(), QStringLiteral("正在测试连接..."));
        QVERIFY(!form.test_btn->isEnabled() && !form.connect_btn->isEnabled() && !form.password_edit->isEnabled());
        QVERIFY(form.cancel_btn->isEnabled() && form.remember_checkbox->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(answers.boxes.size(), std::size_t(1), 20000);
        QCOMPARE(answers.boxes[0].icon, QMessageBox::Information);
        QCOMPARE(answers.boxes[0].title, QStringLiteral("连接测试"));
        QVERIFY(answers.boxes[0].text.startsWith(QStringLiteral("连接成功！\n数据库版本: PostgreSQL ")));
        QCOMPARE(form.status_label->text(), QStringLiteral("✅ ") + answers.boxes[0].text);
        QVERIFY(form.isVisible() && !form.progress_bar->isVisible() && form.password_edit->isEnabled());

        // A password with an extra "x" must fail; the typed text is kept after the failure.
        form.password_edit->setText(server_password() + "x");
        form.test_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(answers.boxes.size(), std::size_t(2), 20000);
        QCOMPARE(answers.boxes[1].icon, QMessageBox::Critical);
        QCOMPARE(answers.boxes[1].title, QStringLiteral("连接失败"));
        QVERIFY(answers.boxes[1].text.startsWith(QStringLiteral("连接失败:\n数据库连接失败: ")));
        QCOMPARE(form.status_label->text(), QStringLiteral("❌ ") + answers.boxes[1].text);
        QCOMPARE(form.password_edit->text(), server_password() + "x");

        form.cancel_btn->click();
        QCOMPARE(form.result(), int(QDialog::Rejected));
        QVERIFY(!form.get_result().connection_params);
        // Neither testing nor cancelling stores any settings.
        QVERIFY(stored_keys().isEmpty());
    }

    void connect_result_before_and_after()
    {
        test_support::ScratchDatabase scratch("signon");
        ConsoleCapture console;
        BoxAnswerer answers;
        SignonForm form;
        // A wrong password with non-ASCII characters; neither it nor the real one may reach the
        // console.
        fill_form(form, QStringLiteral("密码🔑 x"));
        form.show();
        QVERIFY(!form.get_result().connection_params);
        QVERIFY(form.get_result().databases.empty());

        form.connect_btn->click();
        QCOMPARE(form.status_label->text(), QStringLiteral("正在连接数据库..."));
        QTRY_COMPARE_WITH_TIMEOUT(answers.boxes.size(), std::size_t(1), 20000);
        QCOMPARE(answers.boxes[0].title, QStringLiteral("连接失败"));
        QVERIFY(form.isVisible());
        QVERIFY(!form.get_result().connection_params);

        const test_support::ServerParams server = test_support::server();
        // The host is padded with spaces, yet the result below carries server.host exactly, so the
        // form trims it.
        form.host_edit->setText(QString::fromStdString("  " + server.host + " "));
        form.password_edit->setText(server_password());
        form.connect_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(form.result(), int(QDialog::Accepted), 20000);
        QVERIFY(!form.isVisible());
        // Success shows no box; the count stays at the one from the failed attempt.
        QCOMPARE(answers.boxes.size(), std::size_t(1));

        const SignonResult result = form.get_result();
        QVERIFY(result.connection_params);
        QCOMPARE(result.connection_params->host, server.host);
        QCOMPARE(result.connection_params->port, server.port);
        QCOMPARE(result.connection_params->user, server.user);
        QCOMPARE(result.connection_params->password, server.password);
        // The database defaults to postgres, and the scratch database appears once in the listed
        // databases.
        QCOMPARE(result.connection_params->database, std::string("postgres"));
        QVERIFY(std::count(result.databases.begin(), result.databases.end(), scratch.name()) == 1);

        QCOMPARE(console.count(connect_line), 2);
        const std::string head = "连接参数: {'host': '" + server.host + "', 'port': " + std::to_string(server.port) +
                                 ", 'user': '" + server.user + "', 'password': '";
        // The wrong password's mask has five asterisks, one per character of its five characters,
        // while the real one's has server.password.size() asterisks.
        QCOMPARE(console.count(head + "*****', 'database': 'postgres'}"), 1);
        QCOMPARE(console.count(head + std::string(server.password.size(), '*') + "', 'database': 'postgres'}"), 1);
        QVERIFY(console.text().find(server.password) == std::string::npos);
        QVERIFY(console.text().find("密码🔑") == std::string::npos);
    }

    void empty_password_refused_data()
    {
        QTest::addColumn<bool>("connect_button");
        QTest::newRow("test button") << false;
        QTest::newRow("connect button") << true;
    }
    void empty_password_refused()
    {
        QFETCH(bool, connect_button);
        // A proxy on a free port that accepts connections but never answers; its accept count
        // shows whether any connection was tried.
        test_support::SilentProxy silent(0, test_support::SilentProxy::Mode::silent);
        ConsoleCapture console;
        BoxAnswerer answers;
        SignonForm form;
        form.host_edit->setText("127.0.0.1");
        form.port_spin->setValue(silent.port());
        form.show();

        (connect_button ? form.connect_btn : form.test_btn)->click();
        QTRY_COMPARE(answers.boxes.size(), std::size_t(1));
        QCOMPARE(answers.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(answers.boxes[0].title, QStringLiteral("输入错误"));
        QCOMPARE(answers.boxes[0].text, QStringLiteral("请输入密码"));
        // No test thread is created when the password is empty.
        QVERIFY(form.test_thread.isNull());
        QVERIFY(form.status_label->isHidden() && form.progress_bar->isHidden());
        QCOMPARE(form.focusWidget(), form.password_edit);
        // The connect button logs its attempt line and the parameters with the empty password
        // before refusing; the test button logs nothing.
        QCOMPARE(console.count(connect_line), connect_button ? 1 : 0);
        QCOMPARE(console.count("连接参数: {'host': '127.0.0.1', 'port': " + std::to_string(silent.port()) +
                               ", 'user': 'postgres', 'password': '', 'database': 'postgres'}"),
                 connect_button ? 1 : 0);
        // Gives a late connection or a second box time to show up before the counts are checked.
        QTest::qWait(200);
        QCOMPARE(silent.accepted(), 0);
        QCOMPARE(answers.boxes.size(), std::size_t(1));
    }

    void one_key_press_one_attempt_data()
    {
        QTest::addColumn<bool>("in_password");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("password");  // "=" stands for the server's password
        // A zero icon means the attempt is expected to succeed and accept the dialog without any
        // box.
        QTest::addColumn<int>("icon");          // of the one box expected, or 0 for none
        QTest::newRow("Return, empty password") << true << int(Qt::Key_Return) << 0 << "" << int(QMessageBox::Warning);
        QTest::newRow("Enter, empty password") << true << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << ""
                                               << int(QMessageBox::Warning);
        QTest::newRow("Return, wrong password") << true << int(Qt::Key_Return) << 0 << "nope" << int(QMessageBox::Critical);
        QTest::newRow("Shift+Return, wrong password")
            << true << int(Qt::Key_Return) << int(Qt::ShiftModifier) << "nope" << int(QMessageBox::Critical);
        QTest::newRow("Return, right password") << true << int(Qt::Key_Return) << 0 << "=" << 0;
        // Return in the user field, with the right password filled in, also signs on.
        QTest::newRow("Return in the user field") << false << int(Qt::Key_Return) << 0 << "=" << 0;
    }
    void one_key_press_one_attempt()
    {
        QFETCH(bool, in_password);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, password);
        QFETCH(int, icon);
        ConsoleCapture console;
        BoxAnswerer answers;
        SignonForm form;
        fill_form(form, password == "=" ? server_password() : password);
        form.show();
        // The window must be active for the key press to reach the focused field.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QLineEdit* field = in_password ? form.password_edit : form.user_edit;
        field->setFocus();

        QTest::keyClick(field, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (icon)
            QTRY_VERIFY_WITH_TIMEOUT(!answers.boxes.empty() && form.password_edit->isEnabled(), 20000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(form.result(), int(QDialog::Accepted), 20000);
        QTest::qWait(300);  // room for a second attempt or box to show up
        // Exactly one attempt line shows that a single key press started only one attempt.
        QCOMPARE(console.count(connect_line), 1);
        QCOMPARE(answers.boxes.size(), std::size_t(icon ? 1 : 0));
        if (icon) {
            QCOMPARE(int(answers.boxes[0].icon), icon);
            QVERIFY(form.isVisible());
        }
    }

    void outcome_after_the_dialog_ended_changes_nothing()
    {
        BoxAnswerer answers;
        SignonForm form;
        fill_form(form, server_password());
        form.show();
        form.connect_btn->click();
        QPointer<ConnectionTestThread> thread = form.test_thread;
        // Cancelling right after connect ends the dialog while the attempt is still running.
        form.cancel_btn->click();
        QCOMPARE(form.result(), int(QDialog::Rejected));
        QVERIFY(form.password_edit->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 20000);  // finished and released
        QTest::qWait(100);
        // After the thread has finished, the result is still Rejected, with no parameters, no box
        // and no stored keys, so the late outcome is ignored.
        QCOMPARE(form.result(), int(QDialog::Rejected));
        QVERIFY(!form.get_result().connection_params);
        QVERIFY(answers.boxes.empty());
        QVERIFY(stored_keys().isEmpty());
    }

    // Closing the dialog while the server hangs ends the attempt at once: the
    // program can end, and the abandoned thread is gone with the dialog.
    void closing_while_the_server_hangs_data()
    {
        QTest::addColumn<bool>("signed_on");
        QTest::newRow("silent after the start-up packet") << false;
        QTest::newRow("silent at the first statement") << true;
    }
    void closing_while_the_server_hangs()
    {
        QFETCH(bool, signed_on);
        using Mode = test_support::SilentProxy::Mode;
        BoxAnswerer answers;
        // silent goes quiet after the start-up packet, so the wrong password "x" is never checked;
        // silent_at_query lets sign-on with the real password succeed, then goes quiet at the
        // first statement.
        test_support::SilentProxy server(test_support::server().port, signed_on ? Mode::silent_at_query : Mode::silent);
        auto* form = new SignonForm;
        fill_form(*form, signed_on ? server_password() : QStringLiteral("x"));
        form->host_edit->setText("127.0.0.1");
        form->port_spin->setValue(server.port());
        form->show();
        form->connect_btn->click();
        QPointer<ConnectionTestThread> thread = form->test_thread;

        // The interface keeps handling events while the attempt waits.
        QTRY_VERIFY(server.accepted() >= 1 && server.silent());
        bool ticked = false;
        // A single-shot timer firing while the attempt waits shows the event loop is not blocked.
        QTimer::singleShot(300, form, [&] { ticked = true; });
        QTRY_VERIFY(ticked);
        QVERIFY(thread && thread->isRunning());
        QVERIFY(form->progress_bar->isVisible());

        QElapsedTimer clock;
        clock.start();
        {
            test_support::Watchdog watchdog(60000, "deleting the sign-on dialog");
            form->reject();
            delete form;  // never destroys a running thread
        }
        // Rejecting and deleting the dialog must take under 5 seconds, even though the server
        // never answers.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed()) + " ms"));
        // The thread object is deleted together with the dialog.
        QVERIFY(thread.isNull());
        QTest::qWait(100);
        QVERIFY(answers.boxes.empty());
    }
};

QTEST_MAIN(TestSignonFlow)
#include "test_signon_flow.moc"
