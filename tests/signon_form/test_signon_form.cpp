// The login form without a server attempt in between: its two window modes,
// initial values and busy state, the parameters read from it, and the
// remembered settings across dialogs (with real sign-ons on the test server).
#include "errors.h"
#include "signon_fixture.h"
#include "signon_form.h"
#include "test_server.h"

#include <QCheckBox>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Signs on through the connect button with the server's password and lets the
// test change the form meanwhile; the dialog is released afterwards, so the
// store is written back.
void sign_on(const QString& host, bool remember, bool auto_connect,
             const std::function<void(SignonForm&)>& during_attempt = {})
{
    auto form = std::make_unique<SignonForm>();
    fill_form(*form, server_password());
    form->host_edit->setText(host);
    form->remember_checkbox->setChecked(remember);
    form->auto_connect_checkbox->setChecked(auto_connect);
    form->show();
    // The click starts the attempt, and during_attempt runs only after it, so whatever the test
    // changes there happens while the sign-on is still in progress.
    form->connect_btn->click();
    if (during_attempt)
        during_attempt(*form);
    // This polls for up to 20 seconds until the dialog is accepted, so a sign-on that fails or
    // hangs fails the calling test at this point.
    QTRY_COMPARE_WITH_TIMEOUT(form->result(), int(QDialog::Accepted), 20000);
}

// A file that cannot be opened gives an empty array, so a check for non-empty bytes also proves
// that the settings file exists.
QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestSignonForm : public QObject {
    Q_OBJECT
    QTemporaryDir settings_dir;
    // This is the path of the settings file that the form writes, and the tests read its raw
    // bytes.
    QString settings_file;

private slots:
    // This runs once before all tests and points the stored settings at a folder inside the
    // temporary directory, which lives as long as the test object.
    void initTestCase() { settings_file = use_private_settings(settings_dir.path()); }
    // This runs after every test function and every data row, so values stored by one test never
    // set the initial values of the next.
    void cleanup() { clear_store(); }

    void window_modes()
    {
        SignonForm dialog;
        // The mask is needed because windowFlags carries the window type together with hint bits
        // such as the minimize and close buttons.
        QCOMPARE(dialog.windowFlags() & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(dialog.isModal());
        // Passing true as the second argument gives a top-level window that is not modal instead
        // of the modal dialog.
        SignonForm standalone(nullptr, true);
        QCOMPARE(standalone.windowFlags() & Qt::WindowType_Mask, Qt::Window);
        QVERIFY(!standalone.isModal());
        for (SignonForm* f : {&dialog, &standalone})
            QVERIFY(f->windowFlags().testFlag(Qt::WindowMinimizeButtonHint) &&
                    f->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        // Found beside the library, whatever the working folder.
        QVERIFY(!dialog.windowIcon().availableSizes().isEmpty());
    }

    void initial_values_and_busy_state()
    {
        SignonForm form;
        // A new form starts with the same host that a default ConnectionParams carries.
        QCOMPARE(form.host_edit->text().toStdString(), ConnectionParams{}.host);
        QCOMPARE(form.port_spin->value(), 22400);
        QCOMPARE(form.user_edit->text(), QStringLiteral("postgres"));
        QVERIFY(form.password_edit->text().isEmpty());
        QCOMPARE(form.password_edit->echoMode(), QLineEdit::Password);
        QVERIFY(form.remember_checkbox->isChecked() && !form.auto_connect_checkbox->isChecked());
        QVERIFY(form.progress_bar->isHidden() && form.status_label->isHidden());
        QVERIFY(form.connect_btn->isDefault());
        // The spin box clamps values to 1..65535: 0 becomes 1 and 70000 becomes 65535.
        form.port_spin->setValue(0);
        QCOMPARE(form.port_spin->value(), 1);
        form.port_spin->setValue(70000);
        QCOMPARE(form.port_spin->value(), 65535);

        const QList<QWidget*> locked = {form.test_btn, form.connect_btn, form.host_edit,
                                        form.port_spin, form.user_edit, form.password_edit};
        // Cancel and both checkboxes stay enabled while busy, so the user can still cancel or
        // change the remembered options during an attempt.
        const QList<QWidget*> free = {form.cancel_btn, form.remember_checkbox, form.auto_connect_checkbox};
        // With no message, the status label becomes visible but has empty text.
        form.set_loading_state(true);
        QVERIFY(!form.progress_bar->isHidden() && !form.status_label->isHidden());
        QVERIFY(form.status_label->text().isEmpty());
        // A maximum of 0 puts the bar in Qt's busy mode, which has no percentage.
        QCOMPARE(form.progress_bar->maximum(), 0);
        for (QWidget* w : locked)
            QVERIFY(!w->isEnabled());
        for (QWidget* w : free)
            QVERIFY(w->isEnabled());
        // Ending the busy state hides the bar and unlocks the fields; the message passed here is
        // not shown, so the label stays visible with empty text.
        form.set_loading_state(false, QStringLiteral("ignored"));
        QVERIFY(form.progress_bar->isHidden() && !form.status_label->isHidden());
        QVERIFY(form.status_label->text().isEmpty());
        for (QWidget* w : locked)
            QVERIFY(w->isEnabled());
    }

    void a_long_status_line_wraps_without_squeezing_the_form()
    {
        SignonForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The width is taken only after the window is exposed, so it is the laid-out width rather
        // than the size before the window is shown.
        const int width = form.width();
        // The server's version text, as a connection test shows it.
        form.set_loading_state(true, QStringLiteral(
            "✅ 连接成功！\n数据库版本: PostgreSQL 15.20 (Debian 15.20-0+deb12u1) on x86_64-pc-linux-gnu, "
            "compiled by gcc (Debian 12.2.0-14+deb12u1) 12.2.0, 64-bit\n找到 2 个VELK数据库"));
        // Processing events lets the layout react to the multi-line status text before the width
        // is compared.
        QApplication::processEvents();
        // An unchanged width shows that the long line wraps inside the label instead of widening
        // the form.
        QCOMPARE(form.width(), width);
        // Each input must keep at least its minimum hinted height, so the extra status lines must
        // not squeeze the fields.
        for (QWidget* field : {static_cast<QWidget*>(form.host_edit), static_cast<QWidget*>(form.port_spin),
                               static_cast<QWidget*>(form.user_edit), static_cast<QWidget*>(form.password_edit)})
            QVERIFY(field->height() >= field->minimumSizeHint().height());
    }

    void params_from_form_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("shown");
        const QString def = QString::fromStdString(ConnectionParams{}.host);
        // The host and user are trimmed, but the password keeps its spaces; the masked text has
        // one asterisk per character, so " p w " (5 characters) shows as '*****'.
        QTest::newRow("trimmed, password as typed")
            << " db.example\t" << "  alice " << " p w " << "{'host': 'db.example', 'port': 22400, 'user': 'alice', "
                                                           "'password': '*****', 'database': 'postgres'}";
        // A blank host takes the default host and an empty user becomes postgres. The mask counts
        // characters, not bytes: the password has 3 characters, which are 10 bytes in UTF-8, and
        // shows as '***'.
        QTest::newRow("blank fields take the defaults")
            << "   " << "" << "密码🔑" << "{'host': '" + def + "', 'port': 22400, 'user': 'postgres', "
                                            "'password': '***', 'database': 'postgres'}";
        // A value that contains a single quote is shown in double quotes, and a backslash is shown
        // doubled.
        QTest::newRow("quote in a value") << "o'neil" << "x\\y" << "'"
                                          << "{'host': \"o'neil\", 'port': 22400, 'user': 'x\\\\y', "
                                             "'password': '*', 'database': 'postgres'}";
    }
    void params_from_form()
    {
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, shown);
        SignonForm form;
        form.host_edit->setText(host);
        form.user_edit->setText(user);
        form.password_edit->setText(password);
        const ConnectionParams params = form.get_connection_params();
        // The password is compared untrimmed, and the database is postgres in every row.
        QCOMPARE(params.password, password.toStdString());
        QCOMPARE(params.database, std::string("postgres"));
        QCOMPARE(QString::fromStdString(masked_params_text(params)), shown);
    }

    void remembered_fields_come_back_never_the_password()
    {
        const test_support::ServerParams server = test_support::server();
        const QString host = QString::fromStdString(" " + server.host + "  ");
        sign_on(host, true, false);
        // Exactly these five keys are stored, and none of them holds the password.
        QCOMPARE(stored_keys(), QStringList({"auto_connect", "host", "port", "remember", "user"}));
        const QByteArray bytes = file_bytes(settings_file);
        QVERIFY(!bytes.isEmpty());
        QVERIFY(!bytes.contains(QByteArray::fromStdString(server.password)));
        // The raw file must contain neither the password itself nor the word password in any
        // letter case.
        QVERIFY(!bytes.toLower().contains("password"));

        SignonForm next;
        QCOMPARE(next.host_edit->text(), host);
        QCOMPARE(next.port_spin->value(), server.port);
        QCOMPARE(next.user_edit->text().toStdString(), server.user);
        QVERIFY(next.password_edit->text().isEmpty());
        QVERIFY(next.remember_checkbox->isChecked() && !next.auto_connect_checkbox->isChecked());
        // The status label stays hidden because auto-connect was left unticked.
        QVERIFY(next.status_label->isHidden());
    }

    void test_button_writes_nothing()
    {
        // A real sign-on first stores all five keys, which gives the baseline bytes.
        sign_on(QString::fromStdString(test_support::server().host), true, false);
        const QByteArray before = file_bytes(settings_file);
        BoxAnswerer answers;
        SignonForm form;
        form.password_edit->setText(server_password());
        // Both checkboxes are set opposite to what is stored, so any write by the test button
        // would change the file.
        form.remember_checkbox->setChecked(false);
        form.auto_connect_checkbox->setChecked(true);
        form.test_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(answers.boxes.size(), std::size_t(1), 20000);
        QCOMPARE(answers.boxes[0].title, QStringLiteral("连接测试"));
        // Rejecting the dialog closes it without a sign-on, so nothing may be saved.
        form.reject();
        QCOMPARE(file_bytes(settings_file), before);
        QCOMPARE(stored_keys().size(), 5);
    }

    void boxes_changed_during_the_attempt_count()
    {
        const QString host = QString::fromStdString(test_support::server().host);
        // Ticking auto-connect after the click but before acceptance still reaches the store.
        sign_on(host, true, false, [](SignonForm& f) { f.auto_connect_checkbox->setChecked(true); });
        {
            SignonForm next;
            QVERIFY(next.auto_connect_checkbox->isChecked());
            // With auto-connect stored, a new form shows the auto-connect status and puts focus on
            // the password field. No test thread exists just from constructing the form.
            QVERIFY(!next.status_label->isHidden());
            QCOMPARE(next.status_label->text(), QStringLiteral("🔄 自动连接中..."));
            QCOMPARE(next.focusWidget(), next.password_edit);
            QVERIFY(next.test_thread.isNull());
        }
        // Unticking remember during the attempt removes every stored key, and the next form falls
        // back to its defaults.
        sign_on(host, true, true, [](SignonForm& f) { f.remember_checkbox->setChecked(false); });
        QVERIFY(stored_keys().isEmpty());
        SignonForm next;
        QCOMPARE(next.port_spin->value(), 22400);
        QVERIFY(next.remember_checkbox->isChecked() && !next.auto_connect_checkbox->isChecked());
        QVERIFY(next.status_label->isHidden());
    }

    void stored_values_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("auto_connect");
        const QString def = QString::fromStdString(ConnectionParams{}.host);
        // Without a host key nothing else is read, even a stored port or auto_connect.
        QTest::newRow("no host: nothing is read")
            << QVariantMap{{"auto_connect", true}, {"port", 5000}, {"user", "u"}} << def << 22400 << false;
        // An empty host still counts as present: the host field is empty and the other fields keep
        // their defaults.
        QTest::newRow("host alone: defaults for the rest") << QVariantMap{{"host", ""}} << "" << 22400 << false;
        // A stored port of 99999 is clamped by the spin box to 65535.
        QTest::newRow("port beyond the range") << QVariantMap{{"host", "h"}, {"port", 99999}} << "h" << 65535 << false;
    }
    void stored_values()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, auto_connect);
        {
            // This writes straight to the same store that the form reads. The block ends the
            // QSettings object before the form is constructed.
            QSettings store(QStringLiteral("VELK"), QStringLiteral("DorizevuDivurar"));
            for (auto it = stored.begin(); it != stored.end(); ++it)
                store.setValue(it.key(), it.value());
        }
        SignonForm form;
        QCOMPARE(form.host_edit->text(), host);
        QCOMPARE(form.port_spin->value(), port);
        QCOMPARE(form.user_edit->text(), QStringLiteral("postgres"));
        QVERIFY(form.remember_checkbox->isChecked());
        QCOMPARE(form.auto_connect_checkbox->isChecked(), auto_connect);
        QVERIFY(form.status_label->isHidden());
    }

    void stored_port_not_a_number_fails_the_construction()
    {
        {
            QSettings store(QStringLiteral("VELK"), QStringLiteral("DorizevuDivurar"));
            store.setValue("host", "h");
            store.setValue("port", "22x");
        }
        // A stored port that is not a number makes the constructor throw instead of falling back
        // to the default.
        QVERIFY_EXCEPTION_THROWN(SignonForm form, base_kit::ValueError);
    }
};

QTEST_MAIN(TestSignonForm)
#include "test_signon_form.moc"
