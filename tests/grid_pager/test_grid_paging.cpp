// Paging, row selection, copying, the context menu and the cell detail window.
#include "cell_detail_dialog.h"
#include "paginated_table_widget.h"
#include "test_main_window.h"

#include "base_kit/py_text.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <iostream>
#include <sstream>

namespace {

// Rows whose first cell is their position in all rows.
TableRows numbered_rows(int count)
{
    // Row i holds the integer i and the text Tag_i, so a shown cell tells which absolute row it
    // is.
    TableRows rows;
    for (int i = 0; i < count; ++i)
        rows.append(TableRow{CellValue(i), CellValue(QStringLiteral("Tag_%1").arg(i))});
    return rows;
}

QVector<bool> button_states(const PaginatedTableWidget& w)
{
    // Button order: first, previous, next, last.
    return {w.first_page_button->isEnabled(), w.prev_button->isEnabled(),
            w.next_button->isEnabled(), w.last_page_button->isEnabled()};
}

// Runs check on the first popup or modal window that opens after the call.
void when_shown(std::function<void(QWidget*)> check)
{
    // A zero-delay timer runs once the call that follows enters its own event loop. So check sees
    // the open menu or dialog, or a null pointer if nothing opened. It must be armed before the
    // call.
    QTimer::singleShot(0, [check] {
        QWidget* shown = QApplication::activePopupWidget();
        if (!shown)
            shown = QApplication::activeModalWidget();
        check(shown);
    });
}

}  // namespace

class TestGridPaging : public QObject {
    Q_OBJECT
private slots:
    void new_widget()
    {
        // A new widget shows page 1 of 1 with 0 records and 20 rows per page, with every button
        // off. The column count comes from the headers, and no row is selected.
        PaginatedTableWidget w({"a", "b"});
        QCOMPARE(w.page_label->text(), QString("第 1 页 / 共 1 页 (总计 0 条记录)"));
        QCOMPARE(w.rows_per_page_combobox->currentText(), QString("20"));
        QCOMPARE(button_states(w), (QVector<bool>{false, false, false, false}));
        QCOMPARE(w.table_model->columnCount(), 2);
        QVERIFY(!w.get_selected_row_data());
    }

    void page_counts_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("last_page_rows");
        // Pages are the row count divided by 20, rounded up, with at least one page: 250 rows give
        // 13 pages, and the last holds 250 - 240 = 10.
        QTest::newRow("empty") << 0 << 1 << 0;
        QTest::newRow("exactly one page") << 20 << 1 << 20;
        QTest::newRow("one more") << 21 << 2 << 1;
        QTest::newRow("250") << 250 << 13 << 10;
    }

    void page_counts()
    {
        QFETCH(int, rows);
        QFETCH(int, pages);
        QFETCH(int, last_page_rows);
        PaginatedTableWidget w({"n"});
        QSignalSpy changes(&w, &PaginatedTableWidget::page_changed);
        w.set_table_data(numbered_rows(rows));
        // Loading always emits page_changed with page 1 and the page count.
        QCOMPARE(changes.takeLast(), (QList<QVariant>{1, pages}));
        w.last_page();
        QCOMPARE(w.current_page(), pages);
        QCOMPARE(w.table_model->rowCount(), last_page_rows);
        // On the last page, next and last are off. First and previous are on only if there is an
        // earlier page.
        QCOMPARE(button_states(w), (QVector<bool>{pages > 1, pages > 1, false, false}));
        QCOMPARE(w.page_label->text(),
                 QString("第 %1 页 / 共 %1 页 (总计 %2 条记录)").arg(pages).arg(rows));
    }

    void moves_that_do_not_apply_emit_nothing()
    {
        PaginatedTableWidget w({"n"});
        w.set_table_data(numbered_rows(250));
        QSignalSpy changes(&w, &PaginatedTableWidget::page_changed);
        // None of these change the page: first and previous on page 1, the out-of-range pages 0
        // and 14 (only 1 to 13 exist), and the same rows-per-page value. Only last_page emits.
        w.first_page();
        w.prev_page();
        w.goto_page(0);
        w.goto_page(14);
        w.rows_per_page_combobox->setCurrentText("20");
        w.last_page();
        QCOMPARE(changes.count(), 1);
        QCOMPARE(button_states(w), (QVector<bool>{true, true, false, false}));
        w.next_page();
        w.last_page();
        // goto_page emits for any page in range, while next and last on the last page emit
        // nothing.
        w.goto_page(13);  // a valid move, even to the page shown
        QCOMPARE(changes.count(), 2);
        w.goto_page(5);
        // Changing the page size goes back to page 1: 250 / 50 gives 5 pages.
        w.rows_per_page_combobox->setCurrentText("50");
        QCOMPARE(changes.last(), (QList<QVariant>{1, 5}));
        QCOMPARE(w.rows_per_page(), 50);
    }

    void reload_keeps_or_resets_the_page()
    {
        PaginatedTableWidget w({"n"});
        w.set_table_data(numbered_rows(250));
        w.goto_page(3);
        QSignalSpy changes(&w, &PaginatedTableWidget::page_changed);
        // With the keep flag, page 3 stays, and its first row is (3 - 1) × 20 = 40.
        w.set_table_data(numbered_rows(250), true);
        QCOMPARE(changes.takeLast(), (QList<QVariant>{3, 13}));
        QCOMPARE(w.table_model->rows().first().first(), CellValue(40));
        // 30 rows give 2 pages, so page 3 is out of range and the page falls back to 1.
        w.set_table_data(numbered_rows(30), true);  // page 3 no longer exists
        QCOMPARE(changes.takeLast(), (QList<QVariant>{1, 2}));
        w.next_page();
        // Without the flag, a reload always returns to page 1.
        w.set_table_data(numbered_rows(30));
        QCOMPARE(changes.takeLast(), (QList<QVariant>{1, 2}));
        w.clear_data();
        QCOMPARE(changes.takeLast(), (QList<QVariant>{1, 1}));
        QCOMPARE(w.table_model->rowCount(), 0);
    }

    // The widget, the page and get_table_data share the caller's rows instead of copying them.
    // Page 2 starts at rows[20].
    void rows_are_shared_not_copied()
    {
        PaginatedTableWidget w({"n"});
        const TableRows rows = numbered_rows(45);
        w.set_table_data(rows);
        QVERIFY(w.all_data().isSharedWith(rows));
        w.goto_page(2);
        QVERIFY(w.table_model->rows().first().isSharedWith(rows.at(20)));
        QVERIFY(w.get_table_data().isSharedWith(rows));
    }

    void soft_update_refreshes_values_only()
    {
        PaginatedTableWidget w({"n", "name"});
        w.set_table_data(numbered_rows(45));
        w.goto_page(2);
        w.table->setCurrentIndex(w.table_model->index(3, 0));
        QSignalSpy changes(&w, &PaginatedTableWidget::page_changed);
        QSignalSpy resets(w.table_model, &QAbstractItemModel::modelReset);
        TableRows more = numbered_rows(200);
        more[20][1] = CellValue("changed");
        // The third argument asks for a soft update. The test expects no page signal and no reset.
        // Totals stay at the 45 rows loaded before (3 pages), while the page's cells take their
        // values from the new rows: row 20's changed name shows at page row 0. The current cell
        // keeps row 3.
        w.set_table_data(more, true, true);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(w.total_pages(), 3);
        QCOMPARE(w.page_label->text(), QString("第 2 页 / 共 3 页 (总计 45 条记录)"));
        QCOMPARE(w.table_model->data(w.table_model->index(0, 1)), QVariant("changed"));
        QCOMPARE(w.table->currentIndex().row(), 3);
    }

    void row_selected_gives_the_absolute_index()
    {
        PaginatedTableWidget w({"n", "name"});
        const TableRows rows = numbered_rows(250);
        w.set_table_data(rows);
        QSignalSpy selected(&w, &PaginatedTableWidget::row_selected);
        w.goto_page(3);
        w.table->setCurrentIndex(w.table_model->index(4, 1));
        QCOMPARE(selected.count(), 1);
        // The index is absolute: page 3, row 4 gives 2 × 20 + 4 = 44. The row passed shares its
        // data with the caller's row.
        QCOMPARE(selected.last().at(0).toInt(), 44);
        const TableRow row = selected.last().at(1).value<TableRow>();
        QVERIFY(row.isSharedWith(rows.at(44)));
        w.table->setCurrentIndex(w.table_model->index(4, 0));  // same row, other cell
        // Moving to another cell in the same row emits nothing more.
        QCOMPARE(selected.count(), 1);
        QVERIFY(w.get_selected_row_data()->isSharedWith(rows.at(44)));

        w.rows_per_page_combobox->setCurrentText("50");
        w.goto_page(2);
        w.table->setCurrentIndex(w.table_model->index(0, 0));
        // With 50 rows per page, page 2, row 0 is absolute row 50.
        QCOMPARE(selected.last().at(0).toInt(), 50);
    }

    void copying_on_page_two()
    {
        PaginatedTableWidget w({"a", "b", "c", "d", "e"});
        TableRows rows = numbered_rows(20);
        rows.append(TableRow{CellValue("1"), CellValue("Tag_001"), CellValue("[null]")});
        rows.append(TableRow{CellValue(3.141592653589793), CellValue(), CellValue(true),
                             CellValue("tab\there"), CellValue(-2)});
        rows.append(TableRow{});
        // Page 2 holds rows 20 to 22, which become page rows 0 to 2.
        w.set_table_data(rows);
        w.next_page();
        QClipboard* clipboard = QApplication::clipboard();

        w.copy_row_content(0);
        QCOMPARE(clipboard->text(), QString("1\tTag_001\t[null]"));
        w.copy_row_content(1);
        // Cells are joined with tabs. A null is written None, a boolean True, and a float with all
        // its digits. The text [null] stays as it is, and tabs inside a cell are not escaped.
        QCOMPARE(clipboard->text(), QString("3.141592653589793\tNone\tTrue\ttab\there\t-2"));
        w.copy_row_content(2);
        // A row with no cells copies an empty text.
        QCOMPARE(clipboard->text(), QString());

        const struct { int row, column; const char* text; } cells[] = {
            {0, 2, "[null]"}, {1, 0, "3.141592653589793"}, {1, 1, "None"}, {1, 2, "True"}};
        for (const auto& cell : cells) {
            w.copy_cell_content(w.table_model->index(cell.row, cell.column));
            QCOMPARE(clipboard->text(), QString::fromUtf8(cell.text));
        }
        // Outside the page or the row: the clipboard keeps what it had.
        w.copy_row_content(3);
        // Page row 3 does not exist, row 0 has only three cells, and the index is invalid. Each
        // copy leaves the clipboard as the last cell copy left it.
        w.copy_cell_content(w.table_model->index(0, 4));
        w.copy_cell_content(QModelIndex());
        QCOMPARE(clipboard->text(), QString("True"));
    }

    void context_menu_and_detail()
    {
        PaginatedTableWidget w({"id", "tag_name\ntext"});
        TableRows rows = numbered_rows(20);
        const QString long_text(3000, u'x');
        rows.append(TableRow{CellValue(20), CellValue(long_text)});
        w.set_table_data(rows);
        w.resize(600, 400);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.next_page();

        bool shown = true;
        when_shown([&](QWidget* popup) { shown = popup != nullptr; if (popup) popup->close(); });
        // Page 2 holds one row, so the bottom of the viewport is empty, and the test expects no
        // menu there.
        w.show_context_menu(QPoint(5, w.table->viewport()->height() - 5));  // below the last row
        QApplication::processEvents();
        QVERIFY(!shown);

        const QPoint cell_position = w.table->visualRect(w.table_model->index(0, 1)).center();
        QStringList entries;
        when_shown([&](QWidget* popup) {
            auto* menu = qobject_cast<QMenu*>(popup);
            QVERIFY(menu);
            for (QAction* action : menu->actions())
                entries << (action->isSeparator() ? QString("|") : action->text());
            // Entry 3, after the separator, copies the whole row. The 3000-character cell is
            // copied whole, not cut.
            menu->actions().at(3)->trigger();
            menu->close();
        });
        w.show_context_menu(cell_position);
        QCOMPARE(entries, (QStringList{"查看详情", "复制内容", "|", "复制整行"}));
        QCOMPARE(QApplication::clipboard()->text(), "20\t" + long_text);

        QString title, shown_text;
        when_shown([&](QWidget* modal) {
            auto* dialog = qobject_cast<CellDetailDialog*>(modal);
            QVERIFY(dialog);
            title = dialog->windowTitle();
            shown_text = dialog->text_edit->toPlainText();
            QVERIFY(dialog->text_edit->isReadOnly());
            QApplication::clipboard()->clear();
            for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
                if (button->text() == "复制")
                    button->click();
            // The dialog's copy button fills the clipboard and leaves the dialog open.
            QVERIFY(dialog->isVisible());
            dialog->accept();
        });
        w.view_cell_detail(w.table_model->index(0, 1));
        // The title joins a fixed prefix with the whole header text, newline included.
        QCOMPARE(title, QString("单元格详情 - tag_name\ntext"));
        QCOMPARE(shown_text, long_text);
        QCOMPARE(QApplication::clipboard()->text(), long_text);
    }

    void demonstration_window()
    {
        const auto before = base_kit::DateTime::now_local().naive().micros();
        std::ostringstream out;
        // Output is captured before the window is built, because building it already prints the
        // first page line.
        std::streambuf* old = std::cout.rdbuf(out.rdbuf());
        TestMainWindow window;
        const QString loaded = window.statusBar()->currentMessage();
        PaginatedTableWidget& table = *window.table_widget;
        table.next_page();
        table.table->setCurrentIndex(table.table_model->index(0, 3));
        const QString selected = window.statusBar()->currentMessage();
        table.rows_per_page_combobox->setCurrentText("50");
        table.last_page();
        // The second last_page is on the last page already, so it prints nothing. The four
        // expected lines match the load, the next page, the page-size change and the move to page
        // 5.
        table.last_page();
        std::cout.rdbuf(old);

        QCOMPARE(loaded, QString("已加载 250 条测试数据"));
        QCOMPARE(QString::fromStdString(out.str()),
                 QString("页面已切换到: 1/13\n页面已切换到: 2/13\n页面已切换到: 1/5\n页面已切换到: 5/5\n"));
        const TableData rows = table.get_table_data();
        QCOMPARE(rows.size(), 250);
        const TableRow& first = rows.first();
        QCOMPARE(first.size(), 7);
        QCOMPARE(first.at(0), CellValue(1));
        QCOMPARE(first.at(1), CellValue("Tag_001"));
        const double value = first.at(2).real();
        QVERIFY(value >= 0 && value <= 100);
        // Values are expected to be rounded to two decimals already.
        QCOMPARE(base_kit::py_round(value, 2), value);
        QVERIFY(first.at(3).date_time().micros() > before);
        // 250 rows a fixed step apart: 2490 s over 249 gaps is 10 s each.
        QCOMPARE(rows.last().at(3).date_time().micros() - first.at(3).date_time().micros(), 2490'000'000LL);
        QVERIFY(QStringList({"Good", "Bad", "Uncertain"}).contains(*first.at(4).text()));
        QVERIFY(QStringList({"正常", "警告", "错误"}).contains(*first.at(5).text()));
        QCOMPARE(first.at(6), CellValue("这是第1条测试数据的描述信息"));
        QCOMPARE(rows.last().at(1), CellValue("Tag_250"));
        // Page 2, row 0 is absolute row 20, shown 1-based as row 21 with its name and the float's
        // full text.
        QCOMPARE(selected, "选中第 21 行: Tag_021 = "
                               + QString::fromStdString(base_kit::float_repr(rows.at(20).at(2).real())));
    }
};

QTEST_MAIN(TestGridPaging)
#include "test_grid_paging.moc"
