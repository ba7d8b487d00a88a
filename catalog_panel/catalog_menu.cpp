// Context menu of the list and the requests it turns into signals.
#include "catalog_panel.h"

#include "connection_marker.h"
#include "create_database_dialog.h"
#include "modal_runner/modal_runner.h"

#include <QAction>
#include <QDialog>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include <memory>

// position is in the list's viewport coordinates. The row under it has its marker stripped, so the
// menu and its callbacks deal in plain database names. An empty spot yields only the two create
// entries.
QMenu* CatalogPanel::build_context_menu(const QPoint& position)
{
    // The menu stays unavailable until a managed database has been listed.
    if (!refresh_btn->isEnabled())
        return nullptr;
    std::optional<QString> row;
    if (const QListWidgetItem* item = database_list->itemAt(position))
        row = catalog_panel::strip_connection_marker(item->text());
    auto* menu = new QMenu(this);
    _fill_context_menu(menu, row);
    return menu;
}

// For a row, the entries are: switch (or a disabled line when already connected), then after a
// separator either reset or delete, and finally export only for the connected database.
void CatalogPanel::_fill_context_menu(QMenu* menu, const std::optional<QString>& row)
{
    if (!row) {
        connect(menu->addAction(QStringLiteral("新建数据库")), &QAction::triggered, this,
                [this] { show_create_database_dialog(); });
        connect(menu->addAction(QStringLiteral("新建数据库并导入")), &QAction::triggered, this,
                [this] { show_create_and_import_dialog(); });
        return;
    }
    // Callbacks keep their own copy of the name: a request may rebuild the list.
    const QString name = *row;
    const bool connected = current_connected_database && *current_connected_database == name;
    if (!connected) {
        connect(menu->addAction(QStringLiteral("🔗 切换到 '") + name + QStringLiteral("'")),
                &QAction::triggered, this, [this, name] { switch_to_database(name); });
    } else {
        menu->addAction(QStringLiteral("✓ 当前已连接到 '") + name + QStringLiteral("'"))->setEnabled(false);
    }
    menu->addSeparator();
    // Protected databases are offered a reset instead of a delete, never both.
    if (catalog_panel::is_protected_database(name)) {
        connect(menu->addAction(QStringLiteral("🔄 重置数据库 '") + name + QStringLiteral("'")),
                &QAction::triggered, this, [this, name] { show_reset_database_dialog(name); });
    } else {
        connect(menu->addAction(QStringLiteral("🗑️ 删除数据库 '") + name + QStringLiteral("'")),
                &QAction::triggered, this, [this, name] { show_delete_database_dialog(name); });
    }
    if (connected) {
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("📦 导出数据库 '") + name + QStringLiteral("'")),
                &QAction::triggered, this, [this, name] { show_export_dialog(name); });
    }
}

// The unique_ptr deletes the menu, with its actions and their connections, once exec_menu returns.
void CatalogPanel::show_context_menu(const QPoint& position)
{
    std::unique_ptr<QMenu> menu(build_context_menu(position));
    if (!menu)
        return;
    exec_menu(*menu, database_list->mapToGlobal(position));
}

// This and the next two handlers only emit; whatever is connected to the signals does the
// switching, deleting or resetting.
void CatalogPanel::switch_to_database(const QString& database_name)
{
    emit database_selected(database_name);
}

void CatalogPanel::show_delete_database_dialog(const QString& database_name)
{
    emit delete_database_requested(database_name);
}

void CatalogPanel::show_reset_database_dialog(const QString& database_name)
{
    emit reset_database_requested(database_name);
}

// Passes the displayed names, marker included, to the dialog. An accepted dialog that yields an
// empty name emits nothing.
void CatalogPanel::show_create_database_dialog()
{
    CreateDatabaseDialog dialog(get_existing_database_names(), this);
    if (exec_dialog(dialog) != QDialog::Accepted)
        return;
    const QString name = dialog.get_database_name();
    if (!name.isEmpty())
        emit create_database_requested(name);
}
