#pragma once
// A tags table on screen with rows in the order of the tags tab's columns.
#include "label_sheet_widget.h"

#include <QAction>
#include <QMenu>
#include <QTableView>
#include <QtTest>

namespace tags_test {

inline QStringList tag_headers()
{
    return {"tag_id\n[PK] integer", "tag_name\ntext", "description\njsonb", "is_deleted\nboolean"};
}

// One row as the loader delivers it: cell display texts.
inline TableRow tag_row(const QString& id, const QString& name, const QString& description,
                        const QString& deleted)
{
    return TableRow{id, name, description, deleted};
}

inline void show(LabelSheetWidget& widget)
{
    widget.resize(900, 500);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
}

inline void select_rows(LabelSheetWidget& widget, const QList<int>& rows)
{
    widget.table->clearSelection();
    for (int row : rows)
        widget.table->selectionModel()->select(widget.table_model->index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

inline QPoint cell_position(const LabelSheetWidget& widget, int row, int column = 0)
{
    return widget.table->visualRect(widget.table_model->index(row, column)).center();
}

// Entry texts, "-" for a separator, a submenu's entries indented under its title.
inline QStringList entries(const QMenu& menu)
{
    QStringList texts;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            texts << "-";
        } else if (action->menu()) {
            texts << action->text();
            for (const QString& inner : entries(*action->menu()))
                texts << "  " + inner;
        } else {
            texts << action->text();
        }
    }
    return texts;
}

// The entry with this text, searched through submenus too.
inline QAction* find_entry(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
        if (action->menu())
            if (QAction* inner = find_entry(*action->menu(), text))
                return inner;
    }
    return nullptr;
}

}  // namespace tags_test
