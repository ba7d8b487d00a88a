/*
 * Tests CreateDatabaseDialog, which is built from the panel's rows as shown. Its OK button is
 * re-evaluated as the name changes, get_database_name trims the name but keeps its case, and
 * accept_creation repeats the checks by itself, showing a box for the first rule broken. The
 * trimmed name must start with velk_ in any case, then contain only letters or digits of any
 * script, underscores and hyphens. It must fit in 63 UTF-8 bytes and differ, case-sensitively,
 * from every listed row once its link mark is stripped.
 */
#include "create_database_dialog.h"
#include "modal_helpers.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using test_support::BoxSeen;

class TestCreateDatabaseDialog : public QObject {
    Q_OBJECT
private slots:
    // With no rows, the dialog opens with an empty name, a disabled OK button and relabeled
    // buttons.
    void opens_empty_and_disabled()
    {
        CreateDatabaseDialog dialog({});
        QCOMPARE(dialog.windowTitle(), QStringLiteral("新建VELK数据库"));
        QVERIFY(dialog.name_edit->text().isEmpty());
        QVERIFY(!dialog.button_box->button(QDialogButtonBox::Ok)->isEnabled());
        QCOMPARE(dialog.button_box->button(QDialogButtonBox::Ok)->text(), QStringLiteral("创建"));
        QCOMPARE(dialog.button_box->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    }

    void live_check_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        // a58 makes the byte counts exact: "velk_" (5) plus 58 gives 63 bytes, accepted, while
        // "velk_a" plus 58 gives 64, refused.
        const QString a58(58, QLatin1Char('a'));
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blanks only") << "   " << false;
        QTest::newRow("prefix alone") << "velk_" << true;
        QTest::newRow("prefix upper") << "VELK_Data" << true;
        QTest::newRow("prefix mixed") << "Velk_data" << true;
        QTest::newRow("hyphen after velk") << "velk-data" << false;
        QTest::newRow("no separator") << "velkdata" << false;
        QTest::newRow("other prefix") << "db_velk_a" << false;
        QTest::newRow("hyphens and underscores") << "velk_a-b_c" << true;
        QTest::newRow("digits") << "velk_2024" << true;
        QTest::newRow("inner blank") << "velk_a b" << false;
        QTest::newRow("dot") << "velk_a.b" << false;
        QTest::newRow("slash") << "velk_a/b" << false;
        QTest::newRow("quote") << "velk_a\"b" << false;
        QTest::newRow("apostrophe") << "velk_a'b" << false;
        // Letters and digits of other scripts count, as do Roman numerals and superscripts, while
        // emoji and full-width punctuation do not.
        QTest::newRow("chinese") << QStringLiteral("velk_数据库") << true;
        QTest::newRow("greek") << QStringLiteral("velk_Ωμέγα") << true;
        QTest::newRow("arabic-indic digits") << QStringLiteral("velk_١٢٣") << true;
        QTest::newRow("roman numeral") << QStringLiteral("velk_Ⅻ") << true;
        QTest::newRow("superscript two") << QStringLiteral("velk_x²") << true;
        // U+20000 takes two UTF-16 units in a QString, yet it is accepted as a single letter.
        QTest::newRow("ideograph beyond BMP") << QStringLiteral("velk_\U00020000") << true;
        QTest::newRow("emoji") << QStringLiteral("velk_\U0001F600") << false;
        QTest::newRow("full-width stop") << QStringLiteral("velk_a。") << false;
        // Surrounding blanks are trimmed before any check, while an inner blank is refused.
        QTest::newRow("surrounding blanks") << "  velk_x  " << true;
        QTest::newRow("63 bytes") << QStringLiteral("velk_") + a58 << true;
        QTest::newRow("64 bytes") << QStringLiteral("velk_a") + a58 << false;
        // U+6570 takes three UTF-8 bytes: 5 + 19×3 = 62 fits, 5 + 20×3 = 65 does not.
        QTest::newRow("62 bytes chinese") << QStringLiteral("velk_") + QString(19, QChar(0x6570)) << true;
        QTest::newRow("65 bytes chinese") << QStringLiteral("velk_") + QString(20, QChar(0x6570)) << false;
        // "velk_b" clashes with the row "🔗 velk_b", so the mark is stripped before comparing.
        // "VELK_A" passes, so the comparison is case-sensitive. " velk_a " clashes after trimming.
        QTest::newRow("listed") << "velk_a" << false;
        QTest::newRow("listed connected") << "velk_b" << false;
        QTest::newRow("listed other case") << "VELK_A" << true;
        QTest::newRow("listed with blanks") << " velk_a " << false;
    }

    void live_check()
    {
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        // The rows are passed exactly as the panel shows them, marker included.
        CreateDatabaseDialog dialog({QStringLiteral("velk_a"), QStringLiteral("🔗 velk_b")});
        dialog.name_edit->setText(typed);
        QCOMPARE(dialog.button_box->button(QDialogButtonBox::Ok)->isEnabled(), enabled);
        // Deleting the text again always disables it.
        dialog.name_edit->clear();
        QVERIFY(!dialog.button_box->button(QDialogButtonBox::Ok)->isEnabled());
    }

    void name_is_trimmed_and_keeps_case()
    {
        CreateDatabaseDialog dialog({});
        dialog.name_edit->setText(QStringLiteral(" \tVELK_Data  "));
        // Both spaces and a tab are trimmed, while the upper case survives.
        QCOMPARE(dialog.get_database_name(), QStringLiteral("VELK_Data"));
    }

    void accept_check_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // Each row gives the box title and text expected from accept_creation. The valid row
        // expects no box, so both columns stay empty.
        QTest::newRow("no prefix") << "data" << QStringLiteral("输入错误")
                                   << QStringLiteral("数据库名称必须以'velk_'开头");
        QTest::newRow("listed") << " velk_a " << QStringLiteral("名称重复")
                                << QStringLiteral("数据库'velk_a'已存在，请使用其他名称");
        QTest::newRow("listed with marker") << "velk_b" << QStringLiteral("名称重复")
                                            << QStringLiteral("数据库'velk_b'已存在，请使用其他名称");
        // A 65-byte name, refused here with the byte-limit box.
        QTest::newRow("too long") << QStringLiteral("velk_") + QString(20, QChar(0x6570))
                                  << QStringLiteral("输入错误")
                                  << QStringLiteral("数据库名称不能超过63个字节（UTF-8编码）");
        QTest::newRow("valid") << "velk_new" << QString() << QString();
    }

    // The accept check runs on its own, whatever state the button is in.
    void accept_check()
    {
        QFETCH(QString, typed);
        QFETCH(QString, title);
        QFETCH(QString, text);
        CreateDatabaseDialog dialog({QStringLiteral("velk_a"), QStringLiteral("🔗 velk_b")});
        dialog.name_edit->setText(typed);
        BoxSeen seen;
        // Armed only when a refusal is expected. For the valid name no box should open, so seen
        // must stay empty.
        if (!title.isEmpty())
            test_support::answer_next_box(&seen);
        // Called directly, bypassing the OK button, which for "data" or a listed name is disabled.
        dialog.accept_creation();
        QCOMPARE(seen.title, title);
        QCOMPARE(seen.text, text);
        // Only a valid name sets Accepted; a refusal leaves result() at Rejected and the dialog
        // open.
        QCOMPARE(dialog.result(), title.isEmpty() ? int(QDialog::Accepted) : int(QDialog::Rejected));
        // The refusal leaves the typed text as it was, blanks included.
        QCOMPARE(dialog.name_edit->text(), typed);
    }
};

QTEST_MAIN(TestCreateDatabaseDialog)
#include "test_create_database_dialog.moc"
