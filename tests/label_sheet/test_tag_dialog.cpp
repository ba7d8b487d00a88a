// The description editor: what it shows, quick-fill, the check, the result and saving.
#include "tag_description_edit_dialog.h"

#include "base_kit/errors.h"
#include "base_kit/json_text.h"
#include "modal_helpers.h"
#include "modal_runner/modal_runner.h"

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

using nlohmann::ordered_json;
// Registers DescriptionSource as a metatype so it can be a QTest data column and be read with
// QFETCH.
Q_DECLARE_METATYPE(DescriptionSource)

namespace {

QString editor_text(const TagDescriptionEditDialog& dialog)
{
    return dialog.description_edit->toPlainText();
}

}  // namespace

class TestTagDialog : public QObject {
    Q_OBJECT
private slots:
    void shows_description_data()
    {
        QTest::addColumn<DescriptionSource>("source");
        QTest::addColumn<QString>("shown");
        // No source, an empty string and an empty record all open the editor on "{}".
        QTest::newRow("none") << DescriptionSource() << "{}";
        QTest::newRow("empty text") << DescriptionSource(QString()) << "{}";
        QTest::newRow("empty record") << DescriptionSource(ordered_json::object()) << "{}";
        // Text that is not JSON is wrapped as the value of a "desc" member.
        QTest::newRow("plain text") << DescriptionSource(QStringLiteral("温度传感器"))
                                    << QStringLiteral("{\n  \"desc\": \"温度传感器\"\n}");
        // The table's null marker is parsed as a one-element JSON array, not read as a missing
        // description.
        QTest::newRow("null marker is an array") << DescriptionSource(QStringLiteral("[null]"))
                                                 << QStringLiteral("[\n  null\n]");
        // Members keep their order and non-ASCII characters stay unescaped; output is indented two
        // spaces per level.
        QTest::newRow("compact object, order and characters kept")
            << DescriptionSource(QStringLiteral("{\"unit\": \"℃\", \"desc\": \"锅炉温度\", \"range\": [0, 1.5]}"))
            << QStringLiteral("{\n  \"unit\": \"℃\",\n  \"desc\": \"锅炉温度\",\n  \"range\": [\n    0,\n    1.5\n  ]\n}");
        QTest::newRow("number") << DescriptionSource(QStringLiteral("42")) << "42";
        QTest::newRow("string") << DescriptionSource(QStringLiteral("\"a\"")) << "\"a\"";
        QTest::newRow("true") << DescriptionSource(QStringLiteral("true")) << "true";
        QTest::newRow("record") << DescriptionSource(ordered_json::parse(R"({"z": 1, "a": {}})"))
                                << "{\n  \"z\": 1,\n  \"a\": {}\n}";
    }
    void shows_description()
    {
        QFETCH(DescriptionSource, source);
        QFETCH(QString, shown);
        TagDescriptionEditDialog dialog(7, QStringLiteral("T7"), source);
        QCOMPARE(editor_text(dialog), shown);
    }

    void shows_tag_and_long_description()
    {
        // 120 repeated characters. The comparison parses both sides, so only the value must
        // survive, not the layout.
        const QString long_text = QStringLiteral("{\"desc\": \"%1\"}").arg(QString(120, QChar(u'温')));
        TagDescriptionEditDialog dialog(17, QStringLiteral("锅炉"), long_text);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("编辑标签描述 - 锅炉"));
        QCOMPARE(dialog.tag_id_label->text(), QStringLiteral("17"));
        QCOMPARE(dialog.tag_name_label->text(), QStringLiteral("锅炉"));
        QVERIFY(dialog.isModal());
        QCOMPARE(base_kit::json_loads(editor_text(dialog).toStdString()),
                 base_kit::json_loads(long_text.toStdString()));
    }

    void add_field_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("after");
        // On an empty editor, each click adds a member with an empty string value, in click order.
        QTest::newRow("empty editor") << "" << QStringList{"desc", "unit", "range"}
                                      << "{\n  \"desc\": \"\",\n  \"unit\": \"\",\n  \"range\": \"\"\n}";
        QTest::newRow("existing key keeps value and place, text reindented")
            << "{\"unit\":\"℃\",\"x\":1}" << QStringList{"unit"} << "{\n  \"unit\": \"℃\",\n  \"x\": 1\n}";
        QTest::newRow("appended after existing members") << "{\"x\": 1}" << QStringList{"desc"}
                                                         << "{\n  \"x\": 1,\n  \"desc\": \"\"\n}";
        // Editor text that fails to parse is thrown away and replaced by a fresh object with the
        // new member.
        QTest::newRow("text that is not JSON is replaced") << "not json {" << QStringList{"unit"}
                                                           << "{\n  \"unit\": \"\"\n}";
    }
    void add_field()
    {
        QFETCH(QString, before);
        QFETCH(QStringList, fields);
        QFETCH(QString, after);
        TagDescriptionEditDialog dialog(1, QStringLiteral("t"));
        dialog.description_edit->setPlainText(before);
        for (const QString& field : fields) {
            // Any field name other than "desc" or "unit" presses the range button.
            QPushButton* button = field == "desc" ? dialog.add_desc_btn
                                  : field == "unit" ? dialog.add_unit_btn
                                                    : dialog.add_range_btn;
            button->click();
        }
        QCOMPARE(editor_text(dialog), after);
    }

    void add_field_to_a_number_warns_and_keeps_text()
    {
        TagDescriptionEditDialog dialog(1, QStringLiteral("t"));
        dialog.description_edit->setPlainText(QStringLiteral("12"));
        test_support::BoxSeen seen;
        // The answer is registered before the call, because the warning box is modal and would
        // otherwise block the test.
        test_support::answer_next_box(&seen);
        // A number cannot take members, so add_field must warn and leave the text unchanged.
        dialog.add_field(QStringLiteral("desc"), QString());
        QCOMPARE(seen.title, QStringLiteral("错误"));
        QVERIFY(seen.text.startsWith(QStringLiteral("添加字段失败: ")));
        QCOMPARE(editor_text(dialog), QStringLiteral("12"));
    }

    void validate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // Text that is only whitespace counts as empty, not as a parse error.
        QTest::newRow("blank") << "  \n " << "JSON为空";
        QTest::newRow("array passes") << "[1, 2]" << "✅ JSON格式正确";
        QTest::newRow("object passes") << "{\"a\": null}" << "✅ JSON格式正确";
        // In {"a": } the closing brace is at 0-based character 6, which is 1-based column 7, so
        // the message counts in both ways.
        QTest::newRow("broken") << "{\"a\": }" << "❌ JSON格式错误:\nExpecting value: line 1 column 7 (char 6)";
    }
    void validate()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        TagDescriptionEditDialog dialog(1, QStringLiteral("t"));
        dialog.description_edit->setPlainText(text);
        test_support::BoxSeen seen;
        test_support::answer_next_box(&seen);
        dialog.validate_btn->click();
        QCOMPARE(seen.title, QStringLiteral("验证结果"));
        QCOMPARE(seen.text, shown);
        // Validating never rewrites the editor text, even when it is valid.
        QCOMPARE(editor_text(dialog), text);
    }

    void description_data_result()
    {
        TagDescriptionEditDialog dialog(1, QStringLiteral("t"));
        auto result_of = [&dialog](const QString& text) {
            dialog.description_edit->setPlainText(text);
            return dialog.get_description_data();
        };
        // Whitespace gives an empty object, while "null" gives no value at all.
        QCOMPARE(result_of(QStringLiteral(" \n")), std::optional<ordered_json>(ordered_json::object()));
        QCOMPARE(result_of(QStringLiteral("null")), std::optional<ordered_json>());
        const auto record = result_of(QStringLiteral("{\"z\": \"℃\", \"a\": [1]}"));
        QVERIFY(record);
        // dump() shows member order kept ("z" before "a") and "℃" left unescaped.
        QCOMPARE(record->dump(), std::string(R"({"z":"℃","a":[1]})"));
        try {
            result_of(QStringLiteral("{"));
            QFAIL("an unfinished object was accepted");
        } catch (const base_kit::ValueError& failure) {
            QVERIFY(QString::fromUtf8(failure.what()).startsWith(QStringLiteral("JSON格式错误: ")));
        }
        // JSON that parses but is neither an object nor null throws TypeError, unlike the
        // ValueError for text that does not parse.
        for (const char* other : {"[1, 2]", "\"x\"", "3", "2.5", "false"}) {
            QVERIFY_EXCEPTION_THROWN(result_of(QString::fromUtf8(other)), base_kit::TypeError);
        }
    }

    // Saving text that is not JSON keeps the dialog and the text; fixed text then saves.
    void save_checks_json_before_closing()
    {
        TagDescriptionEditDialog dialog(1, QStringLiteral("t"));
        test_support::BoxSeen seen;
        bool stayed_open = false;
        // The callback runs once the dialog is modal, so the clicks happen inside its exec() loop.
        test_support::on_next_modal([&](QWidget*) {
            dialog.description_edit->setPlainText(QStringLiteral("{\"desc\": \"温度"));
            test_support::answer_next_box(&seen);
            dialog.save_btn->click();
            // Read right after the failed save, while the dialog should still be open with the
            // broken text.
            stayed_open = dialog.isVisible()
                          && dialog.description_edit->toPlainText() == QStringLiteral("{\"desc\": \"温度");
            dialog.description_edit->setPlainText(QStringLiteral("[1, 2]"));
            // "[1, 2]" parses, so saving accepts it, even though get_description_data() then
            // rejects an array (line below). Save checks only that the text is JSON.
            dialog.save_btn->click();
        });
        QCOMPARE(exec_dialog(dialog), int(QDialog::Accepted));
        QVERIFY(stayed_open);
        QCOMPARE(seen.title, QStringLiteral("验证结果"));
        QVERIFY(seen.text.startsWith(QStringLiteral("❌ JSON格式错误:\n")));
        QVERIFY_EXCEPTION_THROWN(dialog.get_description_data(), base_kit::TypeError);
    }

    void cancel_rejects()
    {
        TagDescriptionEditDialog dialog(1, QStringLiteral("t"));
        test_support::on_next_modal([&dialog](QWidget*) { dialog.cancel_btn->click(); });
        QCOMPARE(exec_dialog(dialog), int(QDialog::Rejected));
    }
};

QTEST_MAIN(TestTagDialog)
#include "test_tag_dialog.moc"
