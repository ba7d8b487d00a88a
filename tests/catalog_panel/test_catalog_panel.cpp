/*
 * Widget tests for CatalogPanel. They cover which database names it lists, its inert and
 * placeholder states, how the connected row is marked, and which context-menu entries each row
 * gets depending on connection and name. They also check that menu entries and the create dialog
 * emit bare names even after the list is rebuilt. Helpers read rows and menu entries back as text.
 * Panels that need mouse or menu geometry are built through shown_panel, which shows the panel
 * before filling it.
 */
#include "catalog_panel.h"
#include "create_database_dialog.h"
#include "modal_helpers.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Prefix placed before the connected database's row text; row texts and
// get_existing_database_names both include it.
const QString MARK = QStringLiteral("🔗 ");

QStringList row_texts(const CatalogPanel& panel)
{
    QStringList texts;
    for (int r = 0; r < panel.database_list->count(); ++r)
        texts << panel.database_list->item(r)->text();
    return texts;
}

// Texts of the entries, "-" for a separator, "(off)" after a disabled one.
QStringList entries(const QMenu* menu)
{
    // Flattens a menu into comparable text: "-" for each separator and "(off)" appended to each
    // disabled entry.
    QStringList out;
    for (const QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isEnabled() ? "" : "(off)"));
    return out;
}

// First entry whose text starts with prefix, so tests can pick an entry by its leading symbol
// without the database name.
QAction* entry(const QMenu* menu, const QString& prefix)
{
    for (QAction* a : menu->actions())
        if (a->text().startsWith(prefix))
            return a;
    return nullptr;
}

// Centre of a row in viewport coordinates, the position a click or context menu uses to find that
// row.
QPoint row_point(const CatalogPanel& panel, int row)
{
    return panel.database_list->visualItemRect(panel.database_list->item(row)).center();
}

QPoint empty_point(const CatalogPanel& panel)
{
    // Just inside the bottom-left corner of the 300x400 viewport, below the few rows these tests
    // list, so it hits no item.
    return panel.database_list->viewport()->rect().bottomLeft() + QPoint(5, -5);
}

// A shown panel, so that rows have geometry.
std::unique_ptr<CatalogPanel> shown_panel(const QStringList& databases)
{
    // Shown and sized before listing so that rows have a visual rectangle to aim at.
    auto panel = std::make_unique<CatalogPanel>();
    panel->resize(300, 400);
    panel->show();
    panel->update_database_list(databases);
    return panel;
}

}  // namespace

class TestCatalogPanel : public QObject {
    Q_OBJECT
private slots:
    void starts_inert()
    {
        CatalogPanel panel;
        QVERIFY(panel.database_list->isHidden());
        QVERIFY(!panel.status_label->isHidden());
        QCOMPARE(panel.status_label->text(), QStringLiteral("请先连接数据库服务器"));
        QCOMPARE(panel.count_label->text(), QStringLiteral("0 个VELK数据库"));
        QVERIFY(!panel.refresh_btn->isEnabled());
        // Before any listing there is no context menu at all: a null pointer comes back.
        QVERIFY(!panel.build_context_menu(QPoint(5, 5)));
    }

    void lists_managed_names_in_order()
    {
        CatalogPanel panel;
        // Only names starting with "velk" in any case are kept ("velkx" included), in their given
        // order, and the duplicate stays; "postgres" is dropped.
        panel.update_database_list({"VELK_A", "postgres", "velk_b", "velkx", "velk_b"});
        QCOMPARE(row_texts(panel), QStringList({"VELK_A", "velk_b", "velkx", "velk_b"}));
        QCOMPARE(panel.count_label->text(), QStringLiteral("4 个VELK数据库"));
        QVERIFY(!panel.database_list->isHidden());
        QVERIFY(panel.status_label->isHidden());
        QVERIFY(panel.refresh_btn->isEnabled());
        // The first listed row is selected after an update.
        QCOMPARE(panel.get_selected_database(), std::optional<QString>("VELK_A"));
        const QListWidgetItem* item = panel.database_list->item(1);
        QCOMPARE(item->toolTip(), QStringLiteral("右键点击查看操作菜单: velk_b"));
        QCOMPARE(item->data(Qt::UserRole).toString(), QStringLiteral("velk"));
        QCOMPARE(item->foreground().color(), QColor(Qt::darkBlue));
    }

    void placeholder_states_data()
    {
        QTest::addColumn<QStringList>("databases");
        QTest::addColumn<QString>("placeholder");
        // "xvelk" contains velk but not at the start, so it gets the no-match placeholder rather
        // than the empty one.
        QTest::newRow("empty") << QStringList() << QStringLiteral("未找到VELK数据库");
        QTest::newRow("no match") << QStringList({"postgres", "template1", "xvelk"})
                                  << QStringLiteral("未找到以'velk'开头的数据库");
    }

    // Never listed: still inert. Listed once: the button and menu stay.
    void placeholder_states()
    {
        QFETCH(QStringList, databases);
        QFETCH(QString, placeholder);
        CatalogPanel panel;
        panel.update_database_list(databases);
        QCOMPARE(panel.status_label->text(), placeholder);
        QCOMPARE(panel.count_label->text(), QStringLiteral("0 个数据库"));
        QVERIFY(!panel.refresh_btn->isEnabled());
        QVERIFY(!panel.build_context_menu(QPoint(5, 5)));

        // Once any listing has shown rows, a later empty result keeps refresh enabled and the
        // blank menu available.
        panel.update_database_list({"velk_a"});
        panel.update_database_list(databases);
        QCOMPARE(panel.database_list->count(), 0);
        QVERIFY(panel.database_list->isHidden());
        QVERIFY(!panel.status_label->isHidden());
        QCOMPARE(panel.status_label->text(), placeholder);
        QVERIFY(panel.refresh_btn->isEnabled());
        std::unique_ptr<QMenu> menu(panel.build_context_menu(QPoint(5, 5)));
        QVERIFY(menu);
        QCOMPARE(entries(menu.get()), QStringList({"新建数据库", "新建数据库并导入"}));
        QCOMPARE(panel.get_existing_database_names(), QStringList());
        QCOMPARE(panel.get_selected_database(), std::nullopt);
    }

    void marks_connected_row()
    {
        CatalogPanel panel;
        panel.update_database_list({"velk_a", "velk_b", "VELK_B"});
        // Setting the same connection twice must not add the mark twice.
        panel.set_connected_database("velk_b");
        panel.set_connected_database("velk_b");
        QCOMPARE(row_texts(panel), QStringList({"velk_a", MARK + "velk_b", "VELK_B"}));
        QCOMPARE(panel.get_existing_database_names(), row_texts(panel));
        const QListWidgetItem* b = panel.database_list->item(1);
        QVERIFY(b->font().bold());
        QCOMPARE(b->background().color(), QColor(144, 238, 144));
        QCOMPARE(b->toolTip(), QStringLiteral("当前已连接: velk_b"));
        QVERIFY(!panel.database_list->item(2)->font().bold());

        // Switching the connection clears the old row's bold font, background and tooltip.
        panel.set_connected_database("velk_a");
        QCOMPARE(row_texts(panel), QStringList({MARK + "velk_a", "velk_b", "VELK_B"}));
        QVERIFY(!b->font().bold());
        QCOMPARE(b->background(), QBrush());
        QCOMPARE(b->toolTip(), QStringLiteral("右键点击查看操作菜单: velk_b"));

        // An update re-marks from the stored name, also one listed only later.
        panel.set_connected_database("velk_c");
        QCOMPARE(row_texts(panel), QStringList({"velk_a", "velk_b", "VELK_B"}));
        panel.update_database_list({"velk_c", "velk_a"});
        QCOMPARE(row_texts(panel), QStringList({MARK + "velk_c", "velk_a"}));
        QCOMPARE(panel.get_selected_database(), std::optional<QString>(MARK + "velk_c"));
    }

    void click_changes_only_selection()
    {
        auto panel = shown_panel({"velk_a", "velk_b"});
        // A plain click must only move the selection; switching is done through the menu, so no
        // database_selected signal is expected.
        QSignalSpy selected(panel.get(), &CatalogPanel::database_selected);
        QTest::mouseClick(panel->database_list->viewport(), Qt::LeftButton, {}, row_point(*panel, 1));
        QCOMPARE(panel->get_selected_database(), std::optional<QString>("velk_b"));
        QCOMPARE(selected.count(), 0);
        QCOMPARE(row_texts(*panel), QStringList({"velk_a", "velk_b"}));
    }

    // The connected row gets a disabled status entry instead of the switch entry, and only it gets
    // export. VELK_Default and velk_simulation get reset instead of delete, with case ignored for
    // VELK_Default, while velk_default2 shows that a longer name is not protected.
    void menu_matrix_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("connected");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("other, plain") << "velk_a" << "velk_b"
            << QStringList({"🔗 切换到 'velk_a'", "-", "🗑️ 删除数据库 'velk_a'"});
        QTest::newRow("nothing connected") << "velk_a" << ""
            << QStringList({"🔗 切换到 'velk_a'", "-", "🗑️ 删除数据库 'velk_a'"});
        QTest::newRow("other, protected") << "VELK_Default" << "velk_b"
            << QStringList({"🔗 切换到 'VELK_Default'", "-", "🔄 重置数据库 'VELK_Default'"});
        QTest::newRow("connected, plain") << "velk_b" << "velk_b"
            << QStringList({"✓ 当前已连接到 'velk_b'(off)", "-", "🗑️ 删除数据库 'velk_b'", "-",
                              "📦 导出数据库 'velk_b'"});
        QTest::newRow("connected, protected") << "velk_simulation" << "velk_simulation"
            << QStringList({"✓ 当前已连接到 'velk_simulation'(off)", "-", "🔄 重置数据库 'velk_simulation'",
                              "-", "📦 导出数据库 'velk_simulation'"});
        QTest::newRow("protected-like") << "velk_default2" << ""
            << QStringList({"🔗 切换到 'velk_default2'", "-", "🗑️ 删除数据库 'velk_default2'"});
    }

    void menu_matrix()
    {
        QFETCH(QString, name);
        QFETCH(QString, connected);
        QFETCH(QStringList, expected);
        // The tested name sits at row 1 behind velk_x, so the menu must use the clicked row, not
        // the first one.
        auto panel = shown_panel({"velk_x", name});
        if (!connected.isEmpty())
            panel->set_connected_database(connected);
        std::unique_ptr<QMenu> menu(panel->build_context_menu(row_point(*panel, 1)));
        QVERIFY(menu);
        QCOMPARE(entries(menu.get()), expected);

        std::unique_ptr<QMenu> blank(panel->build_context_menu(empty_point(*panel)));
        QCOMPARE(entries(blank.get()), QStringList({"新建数据库", "新建数据库并导入"}));
    }

    void entries_emit_bare_name_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QByteArray>("signal");
        // Signals given as SIGNAL strings so that one spy line can watch any of the three.
        QTest::newRow("switch") << "velk_a" << "🔗" << QByteArray(SIGNAL(database_selected(QString)));
        QTest::newRow("delete connected") << "velk_b" << "🗑"
                                          << QByteArray(SIGNAL(delete_database_requested(QString)));
        QTest::newRow("reset") << "velk_default" << "🔄"
                               << QByteArray(SIGNAL(reset_database_requested(QString)));
    }

    // Runs the real menu; the receiver rebuilds the list as the main window
    // does after a delete, so the entry must not rely on its row.
    void entries_emit_bare_name()
    {
        QFETCH(QString, name);
        QFETCH(QString, prefix);
        QFETCH(QByteArray, signal);
        auto panel = shown_panel({"velk_b", name});
        panel->set_connected_database("velk_b");
        // The connected row's text carries the mark, so the marked text is looked up to find the
        // row to click.
        const int row = panel->get_existing_database_names().indexOf(name == "velk_b" ? MARK + name : name);
        QSignalSpy spy(panel.get(), signal.constData());
        // Each receiver empties the list, so the emitted name must already be taken before the row
        // goes away.
        auto rebuild = [&panel] { panel->update_database_list({}); };
        connect(panel.get(), &CatalogPanel::database_selected, rebuild);
        connect(panel.get(), &CatalogPanel::delete_database_requested, rebuild);
        connect(panel.get(), &CatalogPanel::reset_database_requested, rebuild);

        bool chosen = false;
        // The hook triggers the entry matching the prefix and then closes the menu, letting
        // show_context_menu return to the test.
        test_support::on_next_menu([&](QMenu* menu) {
            QAction* a = entry(menu, prefix);
            chosen = a != nullptr;
            if (a)
                a->trigger();
            menu->close();
        });
        panel->show_context_menu(row_point(*panel, row));
        QVERIFY(chosen);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), name);
        // The rebuild ran, yet the spy still saw the bare name, without the mark.
        QCOMPARE(panel->database_list->count(), 0);
    }

    void new_database_request()
    {
        auto panel = shown_panel({"velk_a", "velk_b"});
        panel->set_connected_database("velk_b");
        QSignalSpy spy(panel.get(), &CatalogPanel::create_database_requested);

        QStringList handed;
        // Any other modal widget is closed at once so the test cannot block on it.
        test_support::on_next_modal([&handed](QWidget* w) {
            auto* dialog = qobject_cast<CreateDatabaseDialog*>(w);
            if (!dialog) {
                w->close();
                return;
            }
            handed = dialog->existing_names;
            // Surrounding spaces are typed in on purpose; the emitted name must come out trimmed.
            dialog->name_edit->setText("  velk_new ");
            dialog->button_box->button(QDialogButtonBox::Ok)->click();
        });
        panel->show_create_database_dialog();
        // The dialog receives the row texts, including the mark on the connected row.
        QCOMPARE(handed, QStringList({"velk_a", MARK + "velk_b"}));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("velk_new"));

        // Closing the dialog without pressing OK must emit nothing, even after a name has been
        // typed.
        test_support::on_next_modal([](QWidget* w) {
            if (auto* dialog = qobject_cast<CreateDatabaseDialog*>(w))
                dialog->name_edit->setText("velk_other");
            w->close();
        });
        panel->show_create_database_dialog();
        QCOMPARE(spy.count(), 1);
    }
};

// A full application object is needed because these tests create widgets and menus.
QTEST_MAIN(TestCatalogPanel)
#include "test_catalog_panel.moc"
