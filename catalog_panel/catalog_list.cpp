// List display and marking of the connected database.
#include "catalog_panel.h"

#include "connection_marker.h"

#include <QBrush>
#include <QColor>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

using catalog_panel::connection_marker;
using catalog_panel::strip_connection_marker;

namespace {

// Tooltip of an unmarked row. update_connection_status restores it when a row stops being the
// connected one.
QString plain_tooltip(const QString& name)
{
    return QStringLiteral("右键点击查看操作菜单: ") + name;
}

}  // namespace

// Hides the list and shows text in its place with a zero count. refresh_btn keeps its state, so a
// menu unlocked earlier stays unlocked.
void CatalogPanel::_show_placeholder(const QString& text)
{
    database_list->setVisible(false);
    status_label->setText(text);
    status_label->setVisible(true);
    count_label->setText(QStringLiteral("0 个数据库"));
}

// Filters the server's names through is_managed_database, using separate placeholder texts for an
// empty server and for one without managed names. Rows are added unmarked, then
// update_connection_status marks the connected one, and the first row becomes current.
void CatalogPanel::update_database_list(const QStringList& databases)
{
    database_list->clear();
    if (databases.isEmpty()) {
        _show_placeholder(QStringLiteral("未找到VELK数据库"));
        return;
    }
    QStringList managed;
    for (const QString& name : databases) {
        if (catalog_panel::is_managed_database(name))
            managed.append(name);
    }
    if (managed.isEmpty()) {
        _show_placeholder(QStringLiteral("未找到以'velk'开头的数据库"));
        return;
    }
    for (const QString& name : managed) {
        auto* item = new QListWidgetItem(name);
        item->setToolTip(plain_tooltip(name));
        item->setData(Qt::UserRole, QStringLiteral("velk"));
        item->setForeground(QBrush(Qt::darkBlue));
        database_list->addItem(item);
    }
    update_connection_status();
    database_list->setVisible(true);
    status_label->setVisible(false);
    count_label->setText(QString::number(managed.size()) + QStringLiteral(" 个VELK数据库"));
    // Enabling refresh here is what unlocks build_context_menu.
    refresh_btn->setEnabled(true);
    if (database_list->count() > 0)
        database_list->setCurrentItem(database_list->item(0));
}

// Compares each row's name with the marker stripped, so calling this again on already-marked rows
// neither doubles the marker nor misses the match. The connected row gets bold text, a light green
// background and the marker prefix.
void CatalogPanel::update_connection_status()
{
    for (int row = 0; row < database_list->count(); ++row) {
        QListWidgetItem* item = database_list->item(row);
        const QString name = strip_connection_marker(item->text());
        const bool connected = current_connected_database && *current_connected_database == name;
        QFont font = item->font();
        font.setBold(connected);
        item->setFont(font);
        if (connected) {
            item->setBackground(QBrush(QColor(144, 238, 144)));
            item->setToolTip(QStringLiteral("当前已连接: ") + name);
            item->setText(connection_marker() + name);
        } else {
            item->setBackground(QBrush());
            item->setToolTip(plain_tooltip(name));
            item->setText(name);
        }
    }
}

void CatalogPanel::set_connected_database(const QString& database_name)
{
    // Stores the name without checking that it is listed, so an unlisted name marks no row.
    current_connected_database = database_name;
    update_connection_status();
}

void CatalogPanel::on_database_clicked(QListWidgetItem* item)
{
    update_selection_display(item->text());
}

void CatalogPanel::update_selection_display(const QString&)
{
    // A click only moves the list's own selection; switching is a menu choice.
}

std::optional<QString> CatalogPanel::get_selected_database() const
{
    const QListWidgetItem* item = database_list->currentItem();
    if (!item)
        return std::nullopt;
    return item->text();
}

QStringList CatalogPanel::get_existing_database_names() const
{
    QStringList names;
    for (int row = 0; row < database_list->count(); ++row)
        names.append(database_list->item(row)->text());
    return names;
}
