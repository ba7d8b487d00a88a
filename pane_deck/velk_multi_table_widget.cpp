/*
 * Builds one tab per configured table and loads each table on a TableDataLoader thread over the
 * shared connection. set_connection_params raises a generation counter, moves running loaders to a
 * stale list, empties the pages and loads the current tab. on_tab_changed loads any other tab the
 * first time it is shown under that connection. start_loader ties every loader signal to the
 * generation it started in, so only current loads reach the page handlers, and finished signals of
 * older generations go to on_stale_loader_finished, which frees that loader by its serial.
 * stop_loaders cancels and waits for every thread, and cleanup then raises the generation and
 * drops the loaders.
 */
#include "velk_multi_table_widget.h"

#include "table_catalog.h"
#include "table_data_loader.h"
#include "table_tab_widget.h"

#include "base_kit/console.h"
#include "conn_kit/postgresql_connection.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace pane_deck {

VELKMultiTableWidget::VELKMultiTableWidget(QWidget* parent) : QWidget(parent)
{
    setup_ui();
}

VELKMultiTableWidget::~VELKMultiTableWidget()
{
    // Destroying a running QThread is fatal in Qt, and the unique_ptrs in both loader lists would
    // do that, so every thread is cancelled and waited for first.
    stop_loaders();
}

void VELKMultiTableWidget::setup_ui()
{
    auto* main_layout = new QVBoxLayout(this);
    main_layout->setContentsMargins(3, 3, 3, 3);
    auto* title_layout = new QHBoxLayout;
    title_layout->setContentsMargins(5, 1, 5, 1);
    // The black cat is one pictograph only with the zero-width joiner in it.
    title_label = new QLabel(QStringLiteral("🐈‍⬛ unknow_table"));
    // Not QFont(QString(), ...): an empty family resolves to a serif face here.
    QFont title_font = title_label->font();
    title_font.setPointSize(15);
    title_font.setBold(true);
    title_label->setFont(title_font);
    title_label->setStyleSheet(QStringLiteral("color: #2c3e50; padding: 2px 0;"));
    title_layout->addWidget(title_label);
    title_layout->addStretch(0);
    main_layout->addLayout(title_layout);

    tab_widget = new QTabWidget;
    connect(tab_widget, &QTabWidget::currentChanged, this, &VELKMultiTableWidget::on_tab_changed);
    tab_widget->setStyleSheet(QStringLiteral(
        "QTabWidget::pane { border: 1px solid #bdc3c7; border-radius: 5px; background-color: white; "
        "margin-top: -1px; }"
        "QTabBar::tab { background-color: #ecf0f1; padding: 6px 12px; margin-right: 1px; "
        "border-top-left-radius: 4px; border-top-right-radius: 4px; font-size: 15px; "
        "min-height: 18px; min-width: 100px; }"
        "QTabBar::tab:selected { background-color: white; border-bottom: none; color: #2c3e50; "
        "font-weight: bold; }"
        "QTabBar::tab:hover { background-color: #d5dbdb; }"));

    // Pages are created in table_configs() order. Time-series tables get the ordered refresh
    // (newest or oldest), and the rest get the plain one, which refuses time-series names.
    for (const TableConfig& config : table_configs()) {
        auto* page = new TableTabWidget(config.table_name);
        if (is_time_series(config.table_name))
            connect(page, &TableTabWidget::refresh_with_order_requested, this,
                    &VELKMultiTableWidget::refresh_single_table_with_order);
        else
            connect(page, &TableTabWidget::refresh_requested, this, &VELKMultiTableWidget::refresh_single_table);
        // tab_widget owns the pages once they are added; this vector only keeps name-to-page
        // pointers in tab order.
        table_tabs_.emplace_back(config.table_name, page);
        tab_widget->addTab(page, config.tab_title);
        tab_widget->setTabToolTip(tab_widget->indexOf(page), config.description);
    }
    main_layout->addWidget(tab_widget);
}

// Linear search by name. It returns nullptr for an unknown table, and every handler below checks
// for that.
TableTabWidget* VELKMultiTableWidget::tab(const QString& table_name) const
{
    for (const auto& [name, page] : table_tabs_)
        if (name == table_name)
            return page;
    return nullptr;
}

// Gives a snapshot of pointers it does not own; they remain valid only until start_loader replaces
// that table's loader or cleanup clears the list.
std::vector<std::pair<QString, TableDataLoader*>> VELKMultiTableWidget::data_loaders() const
{
    std::vector<std::pair<QString, TableDataLoader*>> loaders;
    for (const LoaderEntry& entry : data_loaders_)
        loaders.emplace_back(entry.table_name, entry.loader.get());
    return loaders;
}

TableDataLoader* VELKMultiTableWidget::loader(const QString& table_name) const
{
    for (const LoaderEntry& entry : data_loaders_)
        if (entry.table_name == table_name)
            return entry.loader.get();
    return nullptr;
}

void VELKMultiTableWidget::set_connection_params(const ConnectionParams& params,
                                                 std::shared_ptr<PostgreSQLConnection> shared_connection)
{
    connection_params_ = params;
    shared_connection_ = std::move(shared_connection);
    // The visits are forgotten, so each tab loads again the first time it is shown under the new
    // connection.
    tab_refreshed_.clear();

    // Loads of the previous connection must not show under this one: running
    // loaders step aside (their results are dropped) so the tables can load anew.
    ++generation_;
    // Finished loaders stay in data_loaders_ and are replaced by start_loader. Only running ones
    // move to stale_loaders_, where on_stale_loader_finished finds them by serial when their
    // thread ends.
    for (auto it = data_loaders_.begin(); it != data_loaders_.end();) {
        if (it->loader->isRunning()) {
            stale_loaders_.push_back(std::move(*it));
            it = data_loaders_.erase(it);
        } else {
            ++it;
        }
    }

    for (const auto& [name, page] : table_tabs_) {
        page->set_connection_params(params);
        // Pages without a header list have no content widget, so they only receive the parameters.
        if (TabContentWidget* content = page->table_widget()) {
            // What a page shows must belong to the connection its actions use:
            // rows of the earlier database go before the new one is handed on.
            content->set_table_data({}, false, false);
            content->set_shared_connection(shared_connection_);
        }
    }

    // currentIndex is -1 when the tab widget has no tabs; then only the connection status is
    // reported.
    const QString database = QString::fromStdString(params.database);
    const int index = tab_widget->currentIndex();
    auto* page = index >= 0 ? qobject_cast<TableTabWidget*>(tab_widget->widget(index)) : nullptr;
    if (!page) {
        emit status_updated(QStringLiteral("已连接到数据库: ") + database + QStringLiteral(" (长连接)"));
        return;
    }
    const QString table = page->table_name();
    emit status_updated(QStringLiteral("已连接到数据库: ") + database +
                        QStringLiteral(" (长连接)，正在刷新当前表格..."));
    // Time-series tables load newest first. The table is marked visited so that on_tab_changed
    // does not load it a second time.
    if (is_time_series(table))
        refresh_single_table_with_order(table, true);
    else
        refresh_single_table(table);
    tab_refreshed_.insert(table);
}

void VELKMultiTableWidget::on_tab_changed(int index)
{
    // Nothing auto-loads before the first set_connection_params.
    if (!connection_params_ || index < 0)
        return;
    auto* page = qobject_cast<TableTabWidget*>(tab_widget->widget(index));
    if (!page)
        return;
    const QString table = page->table_name();
    // Each table auto-loads at most once per connection; any later loads come from the page's
    // refresh buttons.
    if (tab_refreshed_.contains(table))
        return;
    emit status_updated(QStringLiteral("自动加载 ") + table + QStringLiteral("..."));
    if (is_time_series(table))
        refresh_single_table_with_order(table, true);
    else
        refresh_single_table(table);
    tab_refreshed_.insert(table);
}

// Each refusal shows its own warning box and returns false, so callers only need to return. The
// shared connection must exist and report that it is connected.
bool VELKMultiTableWidget::connection_usable()
{
    if (!connection_params_) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("请先设置数据库连接参数"));
        return false;
    }
    if (!shared_connection_ || !shared_connection_->is_connected()) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("数据库长连接不可用，请重新连接"));
        return false;
    }
    return true;
}

// Returns true, after an information box, only while the table's current loader is running. A
// finished or absent loader lets the refresh go ahead, and stale loaders are not consulted.
bool VELKMultiTableWidget::refuse_if_loading(const QString& table_name)
{
    TableDataLoader* running = loader(table_name);
    if (!running || !running->isRunning())
        return false;
    QMessageBox::information(this, QStringLiteral("提示"), table_name + QStringLiteral(" 表正在加载中，请稍候..."));
    return true;
}

void VELKMultiTableWidget::refresh_single_table(const QString& table_name)
{
    // The time-series check keeps those tables off the unordered path; they load only through
    // refresh_single_table_with_order.
    if (!connection_usable() || is_time_series(table_name) || refuse_if_loading(table_name))
        return;
    QString suffix = QStringLiteral("...");
    if (table_name == QLatin1String("database_overview"))
        suffix = QStringLiteral(" (数据库概览)...");
    else if (table_name == QLatin1String("table_sizes"))
        suffix = QStringLiteral(" (前20个最大表)...");
    else if (table_name == QLatin1String("chunks"))
        suffix = QStringLiteral(" (最新50个数据块)...");
    // row_limit sets the cap for this table; the suffix only names that cap in the status text.
    start_loader(table_name, row_limit(table_name), false);
    emit status_updated(QStringLiteral("加载 ") + table_name + suffix);
}

void VELKMultiTableWidget::refresh_single_table_with_order(const QString& table_name, bool desc_order)
{
    if (!connection_usable() || refuse_if_loading(table_name))
        return;
    // Ordered loads are always capped at 100 rows: the newest when desc_order is true, the oldest
    // otherwise.
    start_loader(table_name, 100, desc_order);
    emit status_updated(QStringLiteral("加载 ") + table_name + QStringLiteral(" ") +
                        (desc_order ? QStringLiteral("最新") : QStringLiteral("最旧")) + QStringLiteral("100条..."));
}

void VELKMultiTableWidget::start_loader(const QString& table_name, std::optional<int> limit_rows, bool order_desc)
{
    // A table without a page still loads with an empty column list. Its results then find no page,
    // and the handlers drop them.
    TableTabWidget* page = tab(table_name);
    QStringList column_names;
    if (page) {
        page->set_loading(true);
        column_names = page->get_column_names();
    }
    auto loader = std::make_unique<TableDataLoader>(shared_connection_, table_name, column_names, limit_rows,
                                                    order_desc);
    TableDataLoader* raw = loader.get();
    // The serial picks this loader out among stale ones. Example: a loader starts at generation 3,
    // and set_connection_params then raises generation_ to 4. Its data_loaded is ignored, and its
    // finished signal goes to on_stale_loader_finished with this serial.
    const quint64 serial = ++next_serial_;
    // Every notification is checked against the generation it was started in,
    // so a load of an earlier connection never reaches the pages.
    const quint64 generation = generation_;
    connect(raw, &TableDataLoader::data_loaded, this,
            [this, generation](const QString& table, const TableData& data, const QStringList& columns,
                               const QStringList& types) {
                if (generation == generation_)
                    on_table_data_loaded(table, data, columns, types);
            });
    connect(raw, &TableDataLoader::error_occurred, this,
            [this, generation](const QString& table, const QString& message) {
                if (generation == generation_)
                    on_table_error_occurred(table, message);
            });
    connect(raw, &TableDataLoader::progress_updated, this,
            [this, generation](const QString& table, const QString& message) {
                if (generation == generation_)
                    on_table_progress_updated(table, message);
            });
    // table_name is captured because QThread::finished carries no arguments.
    connect(raw, &QThread::finished, this, [this, generation, table_name, serial] {
        if (generation == generation_)
            on_loader_finished(table_name);
        else
            on_stale_loader_finished(table_name, serial);
    });

    // There is at most one entry per table. A repeat load reuses the entry, which keeps the
    // table's place from its first load.
    auto existing = std::find_if(data_loaders_.begin(), data_loaders_.end(),
                                 [&](const LoaderEntry& entry) { return entry.table_name == table_name; });
    if (existing != data_loaders_.end()) {
        // It has ended; its queued notifications no longer need the object.
        existing->loader->wait();
        // release takes the object out of the unique_ptr before it is overwritten on the next
        // line, so the event loop deletes it later instead of the assignment deleting it now.
        existing->loader.release()->deleteLater();
        existing->loader = std::move(loader);
        existing->serial = serial;
    } else {
        data_loaders_.push_back({table_name, std::move(loader), serial});
    }
    // The thread starts only after all its connections exist, so none of its signals can be
    // missed.
    raw->start();
}

void VELKMultiTableWidget::on_stale_loader_finished(const QString& table_name, quint64 serial)
{
    // The lookup is by serial, not by name, because several stale loaders of one table can exist
    // at once. An unknown serial leaves the list as it is.
    auto it = std::find_if(stale_loaders_.begin(), stale_loaders_.end(),
                           [serial](const LoaderEntry& entry) { return entry.serial == serial; });
    if (it != stale_loaders_.end()) {
        it->loader->wait();
        it->loader.release()->deleteLater();
        stale_loaders_.erase(it);
    }
    // The page waited for this load unless a load of the current connection runs.
    TableDataLoader* current = this->loader(table_name);
    if (TableTabWidget* page = tab(table_name); page && !(current && current->isRunning()))
        page->set_loading(false);
}

void VELKMultiTableWidget::on_table_data_loaded(const QString& table_name, const TableData& data,
                                                const QStringList& columns, const QStringList& column_types)
{
    // Only current-generation data reaches this point, so connection_params_ is the connection the
    // rows came from.
    if (TableTabWidget* page = tab(table_name))
        page->set_tab_data(data, columns, column_types, connection_params_);
}

void VELKMultiTableWidget::on_table_error_occurred(const QString& table_name, const QString& error_msg)
{
    if (TableTabWidget* page = tab(table_name))
        page->show_error(error_msg);
}

void VELKMultiTableWidget::on_table_progress_updated(const QString& table_name, const QString& message)
{
    if (TableTabWidget* page = tab(table_name))
        page->update_status(message);
}

void VELKMultiTableWidget::on_loader_finished(const QString& table_name)
{
    if (TableTabWidget* page = tab(table_name))
        page->set_loading(false);
    emit status_updated(QStringLiteral("已加载 ") + table_name + QStringLiteral(" 表格"));
}

void VELKMultiTableWidget::set_database_title(const QString& database_name)
{
    title_label->setText(QStringLiteral("🐈‍⬛ ") + database_name);
}

// All statements are cancelled before any wait, so the threads wind down together rather than one
// after another.
void VELKMultiTableWidget::stop_loaders()
{
    // Never QThread::terminate: a thread killed inside libpq or malloc can leave
    // the process broken. Cancelling the statement lets the thread end itself.
    for (auto* loaders : {&data_loaders_, &stale_loaders_})
        for (LoaderEntry& entry : *loaders)
            if (entry.loader->isRunning())
                entry.loader->cancel();
    for (auto* loaders : {&data_loaders_, &stale_loaders_})
        for (LoaderEntry& entry : *loaders)
            entry.loader->wait();
}

void VELKMultiTableWidget::cleanup()
{
    stop_loaders();
    // Whatever the stopped loaders still have queued is not shown.
    ++generation_;
    // Every thread has ended by now, so destroying the loaders with the lists never destroys a
    // running QThread.
    data_loaders_.clear();
    stale_loaders_.clear();
    base_kit::console_line("✓ VELKMultiTableWidget 资源清理完成");
}

}  // namespace pane_deck
