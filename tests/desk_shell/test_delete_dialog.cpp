// The delete and reset dialog on its own: form, confirmation word, final
// question, list of connections and failures.
#include "console_capture.h"
#include "delete_database_dialog.h"
#include "modal_script.h"
#include "window_fixture.h"

#include "modal_runner/modal_runner.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using desk_test::BoxSeen;
using desk_test::ModalScript;
using test_support::ConsoleCapture;
using test_support::ScratchDatabase;

namespace {

// The OK button is the destructive one; its text follows the operation, and it stays disabled
// until the confirmation word matches.
QPushButton* ok_button(DeleteDatabaseDialog& d)
{
    return d.button_box->button(QDialogButtonBox::Ok);
}

// Nothing listens on port 1 of this machine.
ConnectionParams unreachable_params()
{
    // Copies the usual server parameters and changes only host and port, so user and password stay
    // valid and only the connect fails.
    ConnectionParams p = desk_test::server_params();
    p.host = "127.0.0.1";
    p.port = 1;
    return p;
}

}  // namespace

class TestDeleteDialog : public QObject {
    Q_OBJECT
private:
    // The scratch database the dialogs are built for; tests that must not drop it check at the end
    // that it still exists.
    std::unique_ptr<ScratchDatabase> db_;
    QString name() const { return QString::fromStdString(db_->name()); }

private slots:
    void initTestCase() { db_ = std::make_unique<ScratchDatabase>("ds_dialog"); }
    void cleanupTestCase() { db_.reset(); }

    // The operation is compared with "reset" exactly, so any other value, "Reset" included,
    // behaves as delete and wants DELETE; the typed word must match in case and length, with no
    // blanks around it.
    void form_and_confirmation_word_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("delete: the word") << "delete" << "DELETE" << true;
        QTest::newRow("delete: lower case") << "delete" << "delete" << false;
        QTest::newRow("delete: first letter capital") << "delete" << "Delete" << false;
        QTest::newRow("delete: blank before") << "delete" << " DELETE" << false;
        QTest::newRow("delete: blank after") << "delete" << "DELETE " << false;
        QTest::newRow("delete: a letter more") << "delete" << "DELETES" << false;
        QTest::newRow("delete: a letter less") << "delete" << "DELET" << false;
        QTest::newRow("delete: the other word") << "delete" << "RESET" << false;
        QTest::newRow("reset: the word") << "reset" << "RESET" << true;
        QTest::newRow("reset: the other word") << "reset" << "DELETE" << false;
        QTest::newRow("reset: lower case") << "reset" << "reset" << false;
        QTest::newRow("other type: delete") << "Reset" << "DELETE" << true;
        QTest::newRow("other type: not reset") << "Reset" << "RESET" << false;
    }
    void form_and_confirmation_word()
    {
        QFETCH(QString, operation);
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        DeleteDatabaseDialog dialog(name(), desk_test::server_params(), operation);
        // Same rule as the dialog: only the exact lower-case "reset" selects the reset texts.
        const bool reset = operation == "reset";
        QCOMPARE(dialog.windowTitle(), (reset ? "重置数据库 - " : "删除数据库 - ") + name());
        QCOMPARE(ok_button(dialog)->text(), QString(reset ? "重置数据库" : "删除数据库"));
        QCOMPARE(dialog.confirm_edit->placeholderText(), QString(reset ? "请输入 RESET" : "请输入 DELETE"));
        QCOMPARE(dialog.button_box->button(QDialogButtonBox::Cancel)->text(), QString("取消"));
        QVERIFY(dialog.isModal());
        QVERIFY(!ok_button(dialog)->isEnabled());
        // Building the dialog reads the connection list but does not keep the administrator
        // connection afterwards.
        QVERIFY(!dialog.admin_connection);

        // Typed key by key, so the button state follows edit signals rather than a single setText.
        QTest::keyClicks(dialog.confirm_edit, typed);
        QCOMPARE(ok_button(dialog)->isEnabled(), enabled);
        if (enabled) {
            // For example, "DELETE" becomes "DELET", which no longer matches, so the button
            // disables again on the very next edit.
            QTest::keyClick(dialog.confirm_edit, Qt::Key_Backspace);
            QVERIFY(!ok_button(dialog)->isEnabled());
        }
    }

    void wrong_word_warns_and_goes_no_further_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("warning");
        QTest::newRow("delete") << "delete" << "请准确输入 'DELETE' 以确认删除操作";
        QTest::newRow("reset") << "reset" << "请准确输入 'RESET' 以确认重置操作";
    }
    void wrong_word_warns_and_goes_no_further()
    {
        QFETCH(QString, operation);
        QFETCH(QString, warning);
        DeleteDatabaseDialog dialog(name(), desk_test::server_params(), operation);
        // setText gets past the disabled button; accept_operation is then called directly to reach
        // its own check.
        dialog.confirm_edit->setText(operation);  // the word in lower case
        BoxSeen seen;
        ModalScript script;
        script.box(&seen);
        // Started before the call, because the warning box is modal and blocks inside
        // accept_operation; the script's timer answers it from that box's event loop.
        script.start();
        dialog.accept_operation();
        // The box was handled and closed before accept_operation returned.
        QVERIFY(script.finished());
        QCOMPARE(seen.icon, QMessageBox::Warning);
        QCOMPARE(seen.title, QString("输入错误"));
        QCOMPARE(seen.text, warning);
        // A wrong word stops before any server work, so the database remains.
        QVERIFY(desk_test::database_exists(db_->name()));
    }

    void answering_no_keeps_the_database()
    {
        DeleteDatabaseDialog dialog(name(), desk_test::server_params(), "delete");
        dialog.confirm_edit->setText("DELETE");
        BoxSeen first, second;
        ModalScript script;
        // With the right word, the first modal box is the final question, and No is the answer
        // given to it.
        script.box(&first, QMessageBox::No);
        script.start();
        ConsoleCapture console;
        dialog.accept_operation();
        QVERIFY(script.finished());
        QCOMPARE(first.title, QString("最终确认"));
        // Declining logs nothing and leaves the dialog open, with its word and enabled button
        // intact, so it can be confirmed again.
        QVERIFY(console.lines().isEmpty());
        QVERIFY(desk_test::database_exists(db_->name()));
        QVERIFY(dialog.result() != QDialog::Accepted);
        QCOMPARE(dialog.confirm_edit->text(), QString("DELETE"));
        QVERIFY(ok_button(dialog)->isEnabled());

        // Asked again, with the count of the moment the dialog was built.
        auto late = test_support::open_connection(db_->name());
        ModalScript again;
        again.box(&second, QMessageBox::No);
        again.start();
        dialog.accept_operation();
        QVERIFY(again.finished());
        QCOMPARE(second.text, first.text);
        QVERIFY(second.text.contains("此操作将断开 0 个连接"));
    }

    void connection_list_text()
    {
        // An empty connection list gives a fixed notice instead of a numbered list.
        DeleteDatabaseDialog dialog(name(), desk_test::server_params());
        QCOMPARE(dialog.connection_text->toPlainText(), QString("当前没有活跃连接"));
        ActiveConnectionInfo a;
        a.pid = 4711;
        a.usename = "alice";
        a.application_name = "psql";
        a.client_addr = "10.0.0.5";
        a.state = "idle";
        ActiveConnectionInfo b;
        b.pid = 4712;
        b.application_name = "N/A";
        b.client_addr = "localhost";
        b.state = "active";
        // Entries are numbered from 1 in list order. Each shows PID, user, client address,
        // application and state, followed by a blank line, and b's unset user prints as "None".
        dialog.set_connection_info({a, b});
        QCOMPARE(dialog.connection_text->toPlainText(),
                 QString("发现 2 个活跃连接：\n\n"
                         "1. PID: 4711\n   用户: alice\n   客户端地址: 10.0.0.5\n   应用程序: psql\n   状态: idle\n\n"
                         "2. PID: 4712\n   用户: None\n   客户端地址: localhost\n   应用程序: N/A\n   状态: active\n\n"));
        QCOMPARE(dialog.connection_info.size(), std::size_t(2));
    }

    void lists_the_other_connections_when_built()
    {
        // Both sessions must be open while the dialog is built, because that is when the list is
        // read.
        auto one = test_support::open_connection(db_->name());
        auto two = test_support::open_connection(db_->name());
        DeleteDatabaseDialog dialog(name(), desk_test::server_params(), "reset");
        QCOMPARE(dialog.connection_info.size(), std::size_t(2));
        const QString text = dialog.connection_text->toPlainText();
        // PIDs differ from run to run, so only the count, numbering and layout are checked.
        QVERIFY2(text.startsWith("发现 2 个活跃连接：\n\n1. PID: "), qPrintable(text));
        QVERIFY(text.contains("\n\n2. PID: "));
    }

    void unreachable_server()
    {
        ConsoleCapture console;
        // The constructor's attempt to list connections fails; the error goes to the connection
        // area and the console, and the administrator connection is closed afterwards.
        DeleteDatabaseDialog dialog(name(), unreachable_params());
        QVERIFY2(dialog.connection_text->toPlainText().startsWith("获取连接信息失败: 数据库连接失败: "),
                 qPrintable(dialog.connection_text->toPlainText()));
        QVERIFY(console.lines().first().startsWith("✗ 获取连接信息失败: 数据库连接失败: "));
        QCOMPARE(console.lines().last(), QString("✓ 管理员连接已关闭"));
        QVERIFY(!dialog.admin_connection);
        dialog.confirm_edit->setText("DELETE");
        // A failed listing does not block the confirmation word.
        QVERIFY(ok_button(dialog)->isEnabled());

        console.clear();
        BoxSeen seen;
        ModalScript script;
        script.box(&seen);
        script.start();
        // Connecting fails again: the error is shown in a box, the dialog's connection is closed
        // and the dialog is not accepted.
        dialog.perform_deletion();
        QVERIFY(script.finished());
        QCOMPARE(seen.title, QString("错误信息"));
        QVERIFY2(seen.text.startsWith("删除/重置数据库时出错:\n\n数据库连接失败: "), qPrintable(seen.text));
        QVERIFY(console.lines()[0].startsWith("✗ 出现错误: 数据库连接失败: "));
        QCOMPARE(console.lines().last(), QString("✓ 删除对话框中的数据库连接已关闭"));
        QVERIFY(dialog.result() != QDialog::Accepted);
        QVERIFY(!dialog.admin_connection);
    }

    void failed_drop_keeps_the_dialog_open()
    {
        // A name that no database has, so the drop step fails.
        const QString missing = QString::fromStdString(desk_test::unused_name("gone"));
        DeleteDatabaseDialog dialog(missing, desk_test::server_params(), "reset");
        BoxSeen seen;
        ModalScript script;
        script.box(&seen);
        script.start();
        // The failure shows in an error box beginning with the drop error, the dialog is not
        // accepted, and no database of that name appears afterwards.
        dialog.perform_deletion(true);
        QVERIFY(script.finished());
        QVERIFY2(seen.text.startsWith("删除/重置数据库时出错:\n\n删除数据库失败: "), qPrintable(seen.text));
        QVERIFY(dialog.result() != QDialog::Accepted);
        QVERIFY(!desk_test::database_exists(missing.toStdString()));
    }

    void every_way_out_rejects_data()
    {
        QTest::addColumn<int>("way");
        QTest::newRow("cancel") << 0;
        QTest::newRow("escape") << 1;
        QTest::newRow("close button") << 2;
    }
    void every_way_out_rejects()
    {
        QFETCH(int, way);
        DeleteDatabaseDialog dialog(name(), desk_test::server_params());
        ModalScript script;
        // Runs once exec_dialog shows the dialog modally; the word is typed first, so each exit is
        // taken with the destructive button enabled.
        script.then<DeleteDatabaseDialog>([way](DeleteDatabaseDialog* d) {
            d->confirm_edit->setText("DELETE");
            if (way == 0)
                d->button_box->button(QDialogButtonBox::Cancel)->click();
            else if (way == 1)
                QTest::keyClick(d, Qt::Key_Escape);
            else
                d->close();
        });
        script.start();
        ConsoleCapture console;
        // Every exit returns Rejected, with no console output and no change on the server.
        QCOMPARE(exec_dialog(dialog), int(QDialog::Rejected));
        QVERIFY(script.finished());
        QVERIFY(console.lines().isEmpty());
        QVERIFY(desk_test::database_exists(db_->name()));
        dialog.cleanup();  // a second clean-up does nothing
        QVERIFY(console.lines().isEmpty());
    }
};

// QTEST_MAIN builds the QApplication the widgets need.
QTEST_MAIN(TestDeleteDialog)
#include "test_delete_dialog.moc"
