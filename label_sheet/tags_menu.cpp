/*
 * Builds and shows the right-click menu of the tags table. build_context_menu adds detail and copy
 * actions for the clicked cell and row. For selected rows whose tag id column parses as an
 * integer, it adds a batch submenu whose delete and restore entries depend on each row's deleted
 * flag, and, for a single selected row, an entry to edit that tag's description. show_context_menu
 * runs the menu modally through exec_menu and shows any std::exception in an error box. Every
 * action captures its ids, index or row by value because the slots fire after build_context_menu
 * has returned.
 */
#include "label_sheet_widget.h"

#include "modal_runner/modal_runner.h"

#include <QMenu>
#include <QMessageBox>
#include <QTableView>

#include <utility>
#include <vector>

// Reads the deleted column's display text case-insensitively after trimming: " True " and "1" give
// true, while "0", "no" or an empty cell give false.
bool is_deleted_text(const QString& text)
{
    const QString flag = text.trimmed().toLower();
    return flag == QLatin1String("true") || flag == QLatin1String("1") || flag == QLatin1String("yes");
}

namespace {

QString count_text(qsizetype n)
{
    return QString::number(n);
}

// The complete description cell of a page row; none for a null cell.
DescriptionSource description_of(const TableRow& row)
{
    // A row shorter than the description column, a none cell, or a cell whose text is the literal
    // "[null]" all give an empty DescriptionSource.
    if (row.size() <= LabelSheetWidget::DESCRIPTION_COLUMN)
        return {};
    const CellValue& cell = row[LabelSheetWidget::DESCRIPTION_COLUMN];
    if (cell.is_none())
        return {};
    // The cell's own text is preferred, and plain_text renders any other cell value.
    const QString text = cell.text() ? *cell.text() : plain_text(cell);
    if (text == QLatin1String("[null]"))
        return {};
    return text;
}

}  // namespace

std::unique_ptr<QMenu> LabelSheetWidget::build_context_menu(const QPoint& position)
{
    // A click outside any cell gives an invalid index, so no menu is built and show_context_menu
    // shows nothing.
    const QModelIndex index = table->indexAt(position);
    if (!index.isValid())
        return nullptr;

    auto menu = std::make_unique<QMenu>(this);
    QAction* detail = menu->addAction(QStringLiteral("查看详情"));
    QAction* copy_cell = menu->addAction(QStringLiteral("复制内容"));
    menu->addSeparator();
    QAction* copy_row = menu->addAction(QStringLiteral("复制整行"));
    menu->addSeparator();
    connect(detail, &QAction::triggered, this, [this, index] { view_cell_detail(index); });
    connect(copy_cell, &QAction::triggered, this, [this, index] { copy_cell_content(index); });
    // Copying a row uses the clicked row, not the selection; the batch entries below use the
    // selection instead.
    const int clicked_row = index.row();
    connect(copy_row, &QAction::triggered, this, [this, clicked_row] { copy_row_content(clicked_row); });

    // Batch actions act on the selected rows, which need not include the row that was
    // right-clicked.
    const QModelIndexList indexes = table->selectionModel()->selectedRows();
    const QAbstractItemModel* model = table->model();
    std::vector<std::pair<qint64, bool>> tag_infos;
    for (const QModelIndex& selected : indexes) {
        // Id and flag are read through the model's display role, so they reflect the text the
        // table shows.
        const QString id_text = model->data(model->index(selected.row(), TAG_ID_COLUMN), Qt::DisplayRole).toString();
        const QString deleted_text =
            model->data(model->index(selected.row(), IS_DELETED_COLUMN), Qt::DisplayRole).toString();
        bool ok = false;
        const qint64 tag_id = id_text.toLongLong(&ok);
        if (!ok)
            continue;  // not a tag row: nothing to act on
        tag_infos.emplace_back(tag_id, is_deleted_text(deleted_text));
    }

    if (!tag_infos.empty()) {
        TagIds all_ids, deleted_ids, kept_ids;
        for (const auto& [tag_id, deleted] : tag_infos) {
            all_ids.append(tag_id);
            (deleted ? deleted_ids : kept_ids).append(tag_id);
        }
        // Example: three tag rows selected, one of them deleted, gives n = "3" and the mixed case
        // below, with a delete entry for 2 tags and a restore entry for 1.
        const QString n = count_text(all_ids.size());
        QMenu* batch_menu = menu->addMenu(QStringLiteral("📋 Tags批量操作 (") + n + QStringLiteral(" 个标签)"));
        // The helper lambdas capture by reference only while the menu is built; each slot takes
        // its own copy of the ids, because these local lists end with this function.
        auto add_delete = [&](const QString& text, const TagIds& ids) {
            connect(batch_menu->addAction(text), &QAction::triggered, this,
                    [this, ids] { batch_logical_delete(ids); });
        };
        auto add_restore = [&](const QString& text, const TagIds& ids) {
            connect(batch_menu->addAction(text), &QAction::triggered, this,
                    [this, ids] { batch_logical_restore(ids); });
        };
        // When every selected tag is kept, one delete entry covers all of them; when every tag is
        // deleted, one restore entry does. Otherwise each entry acts only on its own group.
        if (deleted_ids.isEmpty()) {
            add_delete(QStringLiteral("🗑️ 标记删除 (") + n + QStringLiteral(" 个标签)"), all_ids);
        } else if (kept_ids.isEmpty()) {
            add_restore(QStringLiteral("♻️ 恢复标签 (") + n + QStringLiteral(" 个标签)"), all_ids);
        } else {
            add_delete(QStringLiteral("🗑️ 标记删除 (") + count_text(kept_ids.size())
                           + QStringLiteral(" 个未删除标签)"),
                       kept_ids);
            add_restore(QStringLiteral("♻️ 恢复标签 (") + count_text(deleted_ids.size())
                            + QStringLiteral(" 个已删除标签)"),
                        deleted_ids);
        }

        // The entry appears only for a single selected row. tag_infos is non-empty here, so its
        // one element belongs to that row.
        if (indexes.size() == 1) {
            const int row = indexes.first().row();
            const qint64 tag_id = tag_infos.front().first;
            QString tag_name = model->data(model->index(row, TAG_NAME_COLUMN), Qt::DisplayRole).toString();
            // An empty name falls back to the id, e.g. tag 42 becomes "Tag_42".
            if (tag_name.isEmpty())
                tag_name = QStringLiteral("Tag_") + QString::number(tag_id);
            // The description is looked up in the current page by the view row number; a row
            // beyond the page gives an empty description.
            const TableRows page = get_current_page_data();
            const DescriptionSource description =
                row < page.size() ? description_of(page[row]) : DescriptionSource();
            connect(menu->addAction(QStringLiteral("✏️ 编辑描述 - ") + tag_name), &QAction::triggered, this,
                    [this, tag_id, tag_name, description] { edit_tag_description(tag_id, tag_name, description); });
        }
    }

    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("🔄 刷新Tags表格")), &QAction::triggered, this,
            &LabelSheetWidget::refresh_data);
    return menu;
}

void LabelSheetWidget::show_context_menu(const QPoint& position)
{
    // This catches failures thrown while building the menu and any failure that exec_menu
    // rethrows, so none escapes the slot that called this method.
    try {
        std::unique_ptr<QMenu> menu = build_context_menu(position);
        if (menu)
            exec_menu(*menu, table->mapToGlobal(position));
    } catch (const std::exception& failure) {
        QMessageBox::critical(this, QStringLiteral("错误"), QString::fromUtf8(failure.what()));
    }
}
