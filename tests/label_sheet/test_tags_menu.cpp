// The tags context menu: entries per selection, what its entries hand on, the deleted flag.
#include "tags_fixture.h"
#include "modal_helpers.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTextEdit>

using namespace tags_test;

// Each test builds its own LabelSheetWidget over tag_headers(), fills it with tag_row rows and
// shows it before selecting, because the menu is built from the current selection and from a
// position over a row.
class TestTagsMenu : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a raw is_deleted cell text with the flag is_deleted_text must derive from it.
    // In these rows case and surrounding blanks are ignored, and true, yes and 1 count as deleted,
    // while t, on, the null marker and the empty text count as kept.
    void deleted_flag_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("true") << "true" << true;
        QTest::newRow("TRUE with blanks") << "  TRUE \t" << true;
        QTest::newRow("Yes") << "Yes" << true;
        QTest::newRow("1") << "1" << true;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("t") << "t" << false;
        QTest::newRow("on") << "on" << false;
        QTest::newRow("null marker") << "[null]" << false;
        QTest::newRow("empty") << "" << false;
    }
    void deleted_flag()
    {
        QFETCH(QString, text);
        QFETCH(bool, deleted);
        QCOMPARE(is_deleted_text(text), deleted);
    }

    // Each row lists the menu's entry texts from top to bottom. The fixed head and tail appear for
    // every selection, and the block between them depends on how many selected tags are kept or
    // deleted.
    void entries_per_selection_data()
    {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QStringList>("expected");
        const QStringList head{"查看详情", "复制内容", "-", "复制整行", "-"};
        const QStringList tail{"-", "🔄 刷新Tags表格"};
        // With nothing selected only the head and tail remain: there is no batch block and no edit
        // entry.
        QTest::newRow("nothing selected") << QList<int>{} << head + tail;
        // A single kept tag gets a mark-deleted entry and an edit entry titled with its name, 泵1.
        QTest::newRow("one kept tag")
            << QList<int>{0}
            << head + QStringList{"📋 Tags批量操作 (1 个标签)", "  🗑️ 标记删除 (1 个标签)", "✏️ 编辑描述 - 泵1"} + tail;
        // Row 1 has an empty name, so the edit entry shows Tag_ plus its id, Tag_17. Its " Yes "
        // flag makes it deleted, hence the restore entry.
        QTest::newRow("one deleted tag")
            << QList<int>{1}
            << head + QStringList{"📋 Tags批量操作 (1 个标签)", "  ♻️ 恢复标签 (1 个标签)", "✏️ 编辑描述 - Tag_17"} + tail;
        // Rows 0 and 2 are kept and row 1 is deleted, so the block splits into 2 to mark and 1 to
        // restore, each label naming which kind it counts. With more than one tag selected there
        // is no edit entry.
        QTest::newRow("mixed")
            << QList<int>{0, 1, 2}
            << head + QStringList{"📋 Tags批量操作 (3 个标签)", "  🗑️ 标记删除 (2 个未删除标签)",
                                  "  ♻️ 恢复标签 (1 个已删除标签)"} + tail;
        // Rows 1 and 3, flagged " Yes " and "1", are both deleted, so only a restore entry
        // appears, counting 2 tags plainly.
        QTest::newRow("all deleted")
            << QList<int>{1, 3}
            << head + QStringList{"📋 Tags批量操作 (2 个标签)", "  ♻️ 恢复标签 (2 个标签)"} + tail;
    }
    void entries_per_selection()
    {
        QFETCH(QList<int>, selected);
        QFETCH(QStringList, expected);
        LabelSheetWidget widget(tag_headers());
        widget.set_table_data({tag_row("5", "泵1", "{}", "false"), tag_row("17", "", "[null]", " Yes "),
                               tag_row("9", "[null]", "{}", "false"), tag_row("30", "x", "{}", "1")});
        show(widget);
        select_rows(widget, selected);
        // The point is over row 2, but the entries follow the selection, not the clicked row. Even
        // with nothing selected a menu is still built.
        const std::unique_ptr<QMenu> menu = widget.build_context_menu(cell_position(widget, 2));
        QVERIFY(menu);
        QCOMPARE(entries(*menu), expected);
    }

    void no_menu_below_the_last_row()
    {
        LabelSheetWidget widget(tag_headers());
        widget.set_table_data({tag_row("5", "a", "{}", "false")});
        show(widget);
        select_rows(widget, {0});
        // A point a few pixels above the viewport's bottom edge lies below the single row, and
        // there build_context_menu returns no menu, even though a row is selected.
        QVERIFY(!widget.build_context_menu(QPoint(5, widget.table->viewport()->height() - 3)));
    }

    // The batch entries hand the ids of their group in selection order.
    void batch_entries_ask_about_their_group()
    {
        LabelSheetWidget widget(tag_headers());
        widget.set_table_data({tag_row("5", "a", "{}", "false"), tag_row("6", "b", "{}", "true"),
                               tag_row("7", "c", "{}", "false")});
        show(widget);
        // Rows are selected bottom-up, so the selection order of ids is 7, 6, 5, not the row
        // order.
        select_rows(widget, {2, 1, 0});
        const std::unique_ptr<QMenu> menu = widget.build_context_menu(cell_position(widget, 0));
        test_support::BoxSeen seen;
        test_support::answer_next_box(&seen);  // closing the question answers No
        // The kept ids 7 and 5 make the count 2. Only the start of the box text is checked.
        find_entry(*menu, "🗑️ 标记删除 (2 个未删除标签)")->trigger();
        QCOMPARE(seen.title, QStringLiteral("确认删除"));
        QVERIFY(seen.text.startsWith(QStringLiteral("确定要逻辑删除 2 个选中的标签吗？")));
        // The hook is armed again because the first box used it up.
        test_support::answer_next_box(&seen);
        find_entry(*menu, "♻️ 恢复标签 (1 个已删除标签)")->trigger();
        QCOMPARE(seen.title, QStringLiteral("确认恢复"));
        // Here the whole text is compared, including the note that is_deleted is set to False.
        QCOMPARE(seen.text, QStringLiteral("确定要恢复 1 个选中的标签吗？\n\n这将把 is_deleted 字段设置为 False。"));
    }

    // The edit entry opens the editor on the complete description, not the shortened cell.
    void edit_entry_hands_the_whole_description()
    {
        // Ninety repeated characters make a description longer than the cell shows.
        const QString long_description =
            QStringLiteral("{\"desc\": \"%1\", \"unit\": \"℃\"}").arg(QString(90, QChar(u'长')));
        LabelSheetWidget widget(tag_headers());
        widget.set_table_data({tag_row("5", "a", "{}", "false"), tag_row("17", "", long_description, "true")});
        show(widget);
        select_rows(widget, {1});
        // The point is over row 0 while row 1 is selected: the edit entry follows the selection.
        const std::unique_ptr<QMenu> menu = widget.build_context_menu(cell_position(widget, 0));
        QString shown_id, shown_name, shown_text;
        // The editor runs modally, so its fields are read inside the hook, and closing it there
        // lets trigger() return.
        test_support::on_next_modal([&](QWidget* w) {
            auto* dialog = qobject_cast<TagDescriptionEditDialog*>(w);
            if (dialog) {
                shown_id = dialog->tag_id_label->text();
                shown_name = dialog->tag_name_label->text();
                shown_text = dialog->description_edit->toPlainText();
            }
            w->close();
        });
        find_entry(*menu, "✏️ 编辑描述 - Tag_17")->trigger();
        QCOMPARE(shown_id, QStringLiteral("17"));
        QCOMPARE(shown_name, QStringLiteral("Tag_17"));
        // The editor shows the JSON re-indented, one key per line with two-space indents, and
        // keeps all 90 characters of the value.
        QCOMPARE(shown_text, QStringLiteral("{\n  \"desc\": \"%1\",\n  \"unit\": \"℃\"\n}").arg(QString(90, QChar(u'长'))));
    }

    void refresh_entry_only_requests_a_reload()
    {
        // Nothing is selected, yet the refresh entry exists, and firing it emits refresh_requested
        // exactly once.
        LabelSheetWidget widget(tag_headers());
        widget.set_table_data({tag_row("5", "a", "{}", "false")});
        show(widget);
        QSignalSpy refresh(&widget, &LabelSheetWidget::refresh_requested);
        const std::unique_ptr<QMenu> menu = widget.build_context_menu(cell_position(widget, 0));
        find_entry(*menu, "🔄 刷新Tags表格")->trigger();
        QCOMPARE(refresh.count(), 1);
    }

    // A right-click runs the tags menu through exec_menu, not the plain table's menu.
    void context_request_shows_tags_menu()
    {
        LabelSheetWidget widget(tag_headers());
        widget.set_table_data({tag_row("5", "a", "{}", "false")});
        show(widget);
        QStringList seen;
        test_support::on_next_menu([&seen](QMenu* menu) {
            seen = entries(*menu);
            menu->close();
        });
        // Emitting the table's customContextMenuRequested takes the same path as a right-click.
        // The hook reads the menu while its loop runs and closes it, so emit returns.
        emit widget.table->customContextMenuRequested(cell_position(widget, 0));
        QVERIFY(seen.contains(QStringLiteral("🔄 刷新Tags表格")));
    }

    void load_data_replaces_headers_and_goes_to_page_one()
    {
        LabelSheetWidget widget(tag_headers());
        TableRows rows;
        for (int i = 0; i < 45; ++i)
            rows << tag_row(QString::number(i), "n", "{}", "false");
        widget.set_table_data(rows);
        // last_page() leaves page 1 first, so the reset to page 1 after load_data can be seen.
        // Both the widget's and the model's headers must be replaced.
        widget.last_page();
        widget.load_data(rows, {"a", "b", "c", "d"});
        QCOMPARE(widget.current_page(), 1);
        const QStringList replaced{"a", "b", "c", "d"};
        QCOMPARE(widget.headers(), replaced);
        QCOMPARE(widget.table_model->headers(), replaced);
    }
};

QTEST_MAIN(TestTagsMenu)
#include "test_tags_menu.moc"
