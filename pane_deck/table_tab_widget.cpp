/*
 * Builds one tab of the table pane: a title row with status text and refresh buttons, a progress
 * bar, and a content widget chosen by table name. The constructor runs setup_ui and then
 * create_table_widget, which swaps the placeholder for a LabelSheetWidget, a RetentionConfigWidget
 * or a PaginatedTableWidget. This class issues no queries. Its buttons and the editors' refresh
 * signals leave as refresh_requested or refresh_with_order_requested carrying the table name, and
 * the owner feeds results back through set_loading, update_status, set_tab_data and show_error.
 */
#include "table_tab_widget.h"

#include "retention_config_widget.h"
#include "table_catalog.h"

#include "base_kit/console.h"
#include "grid_pager/paginated_table_widget.h"
#include "label_sheet/label_sheet_widget.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <iostream>
#include <typeinfo>

namespace pane_deck {

namespace {

QString button_style(const char* color, const char* hover, const char* padding, const char* font_size)
{
    // The placeholders are filled by number, not by the order they appear in: %3 is padding and %4
    // is font size, even though %2 first shows up only in the hover rule.
    return QStringLiteral("QPushButton { background-color: %1; color: white; border: none; padding: %3; "
                          "border-radius: 3px; font-size: %4; }"
                          "QPushButton:hover { background-color: %2; }")
        .arg(QLatin1String(color), QLatin1String(hover), QLatin1String(padding), QLatin1String(font_size));
}

}  // namespace

QString title_case(const QString& text)
{
    QString result;
    result.reserve(text.size());
    bool previous_cased = false;
    for (const QChar ch : text) {
        // The first cased character after an uncased one is upper-cased and the rest are lowered,
        // so "tsdata_minutely" gives "Tsdata_Minutely" and "a1b" gives "A1B".
        const bool cased = ch.isLower() || ch.isUpper() || ch.isTitleCase();
        result.append(cased ? (previous_cased ? ch.toLower() : ch.toUpper()) : ch);
        previous_cased = cased;
    }
    return result;
}

TableTabWidget::TableTabWidget(QString table_name, QWidget* parent)
    : QWidget(parent), table_name_(std::move(table_name))
{
    // The order matters: create_table_widget uses the layout, placeholder and status label that
    // setup_ui creates.
    setup_ui();
    create_table_widget();
}

void TableTabWidget::setup_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    auto* info_layout = new QHBoxLayout;

    table_label = new QLabel(QStringLiteral("🪢 ") + title_case(table_name_) + QStringLiteral(" 表"));
    // Not QFont(QString(), ...): an empty family resolves to a serif face here.
    QFont label_font = table_label->font();
    label_font.setPointSize(10);
    label_font.setBold(true);
    table_label->setFont(label_font);
    table_label->setStyleSheet(QStringLiteral("color: #2c3e50; padding: 5px;"));
    info_layout->addWidget(table_label);

    status_label = new QLabel(QStringLiteral("等待加载..."));
    status_label->setStyleSheet(QStringLiteral("color: #7f8c8d; font-style: italic;"));
    info_layout->addWidget(status_label);
    info_layout->addStretch();

    // Time-series tabs get the newest/oldest pair and no refresh_btn, while the others get only
    // refresh_btn. The unused pointers stay null, and set_loading skips them.
    if (is_time_series(table_name_)) {
        refresh_new_btn = new QPushButton(QStringLiteral("📈 新100条"));
        refresh_new_btn->setStyleSheet(button_style("#27ae60", "#229954", "5px 10px", "12px"));
        connect(refresh_new_btn, &QPushButton::clicked, this, [this] { request_refresh_with_order(true); });
        info_layout->addWidget(refresh_new_btn);
        refresh_old_btn = new QPushButton(QStringLiteral("📉 旧100条"));
        refresh_old_btn->setStyleSheet(button_style("#e67e22", "#d35400", "5px 10px", "12px"));
        connect(refresh_old_btn, &QPushButton::clicked, this, [this] { request_refresh_with_order(false); });
        info_layout->addWidget(refresh_old_btn);
    } else {
        refresh_btn = new QPushButton(QStringLiteral("🔄 刷新"));
        refresh_btn->setStyleSheet(button_style("#3498db", "#2980b9", "5px 5px", "13px"));
        connect(refresh_btn, &QPushButton::clicked, this, [this] { request_refresh(); });
        info_layout->addWidget(refresh_btn);
    }
    layout->addLayout(info_layout);

    progress_bar = new QProgressBar;
    progress_bar->setVisible(false);
    progress_bar->setStyleSheet(QStringLiteral(
        "QProgressBar { border: 1px solid #bdc3c7; border-radius: 3px; text-align: center; height: 18px; }"
        "QProgressBar::chunk { background-color: #3498db; border-radius: 2px; }"));
    layout->addWidget(progress_bar);

    table_container = new QWidget;
    table_layout = new QVBoxLayout(table_container);
    table_layout->setContentsMargins(0, 0, 0, 0);
    placeholder = new QLabel(QStringLiteral("📋 ") + title_case(table_name_) +
                             QStringLiteral(" 表\n正在初始化表格控件..."));
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setStyleSheet(QStringLiteral(
        "color: #95a5a6; font-size: 14px; padding: 50px; background-color: #f8f9fa; "
        "border: 2px dashed #dee2e6; border-radius: 8px;"));
    table_layout->addWidget(placeholder);
    layout->addWidget(table_container);
}

void TableTabWidget::create_table_widget()
{
    if (placeholder) {
        table_layout->removeWidget(placeholder);
        placeholder->hide();
        // Deletion is deferred to the event loop. The layout no longer holds the placeholder, and
        // the pointer is cleared so a later call skips this block.
        placeholder->deleteLater();
        placeholder = nullptr;
    }
    const QStringList* headers = get_table_headers();
    // Every name in table_configs has headers, so this branch is reached only for other names, and
    // no content widget is added.
    if (!headers || headers->isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("表头未定义"),
                             table_name_ + QStringLiteral(" 表的默认表头未定义，请检查代码。"));
        return;
    }
    if (table_name_ == QLatin1String("tags")) {
        // Its refresh requests are relayed from the first set_connection_params on.
        table_widget_ = new LabelSheetWidget(*headers);
    } else if (table_name_ == QLatin1String("global_retention_config")) {
        auto* editor = new RetentionConfigWidget;
        // The editor's refresh after a save is relayed with this tab's name, so the owner reloads
        // the retention row.
        connect(editor, &RetentionConfigWidget::refresh_requested, this,
                [this] { emit refresh_requested(table_name_); });
        table_widget_ = editor;
    } else {
        table_widget_ = new PaginatedTableWidget(*headers);
    }
    table_layout->addWidget(table_widget_->content_widget());
    status_label->setText(QStringLiteral("表格已就绪，等待数据库连接..."));
}

void TableTabWidget::set_connection_params(const ConnectionParams& params)
{
    connection_params_ = params;
    // Only the tags widget takes the parameters; other tabs just store them and update the status.
    if (auto* tags = dynamic_cast<LabelSheetWidget*>(table_widget_)) {
        tags->set_connection_params(params);
        // One relay at a time, however often the parameters arrive.
        QObject::disconnect(tags, &LabelSheetWidget::refresh_requested, nullptr, nullptr);
        // The disconnect above drops every receiver of the tags widget's refresh_requested, not
        // only this tab's earlier relay, and this line adds the relay back.
        connect(tags, &LabelSheetWidget::refresh_requested, this, [this] { emit refresh_requested(table_name_); });
    }
    status_label->setText(QStringLiteral("已连接数据库，可以开始加载数据"));
    base_kit::console_line("✓ " + table_name_.toStdString() + " 表已设置连接参数");
}

void TableTabWidget::set_tab_data(const TableData& data, const QStringList& columns, const QStringList&,
                                  const std::optional<ConnectionParams>&)
{
    try {
        if (!table_widget_) {
            status_label->setText(QStringLiteral("❌ 表格控件未初始化"));
            return;
        }
        // keep_page is passed as true and soft_update as false. The retention editor ignores both,
        // and since this path gives it no column list, it reads months, days and update time at
        // fixed positions 1, 2 and 3.
        table_widget_->set_table_data(data, true, false);
        // columns is only counted here; the type-name and connection-parameter arguments are not
        // used.
        status_label->setText(QStringLiteral("✅ %1 条记录，%2 个字段").arg(data.size()).arg(columns.size()));
    } catch (const std::exception& e) {
        status_label->setText(QStringLiteral("❌ 更新数据失败: ") + QString::fromUtf8(e.what()));
        base_kit::console_line(std::string("更新数据失败: ") + e.what());
        std::cerr << "set_tab_data(" << table_name_.toStdString() << "): " << typeid(e).name() << ": "
                  << e.what() << std::endl;
    }
}

void TableTabWidget::set_loading(bool is_loading)
{
    if (is_loading) {
        progress_bar->setVisible(true);
        // A 0 to 0 range turns the bar into a busy indicator with no percentage.
        progress_bar->setRange(0, 0);
    } else {
        progress_bar->setVisible(false);
    }
    // The buttons stay disabled for the whole load. The status text is set only when a load
    // starts; after it ends, the text stays until update_status or set_tab_data replaces it.
    for (QPushButton* button : {refresh_new_btn, refresh_old_btn, refresh_btn})
        if (button)
            button->setEnabled(!is_loading);
    if (is_loading)
        status_label->setText(QStringLiteral("正在加载..."));
}

void TableTabWidget::show_error(const QString& error_msg)
{
    status_label->setText(QStringLiteral("❌ 加载失败"));
    // The static critical box is modal, so this call returns only after the user closes it.
    QMessageBox::critical(this, table_name_ + QStringLiteral(" 表错误"), error_msg);
}

void TableTabWidget::update_status(const QString& message)
{
    status_label->setText(message);
}

const QStringList* TableTabWidget::get_table_headers() const
{
    return table_headers(table_name_);
}

QStringList TableTabWidget::get_column_names() const
{
    const QStringList* headers = get_table_headers();
    // "unit_id\n[PK] integer" yields "unit_id", and a table without headers gives an empty list.
    return headers ? column_names_of(*headers) : QStringList();
}

void TableTabWidget::request_refresh()
{
    emit refresh_requested(table_name_);
}

void TableTabWidget::request_refresh_with_order(bool desc_order)
{
    // desc_order is true from the newest button and false from the oldest.
    emit refresh_with_order_requested(table_name_, desc_order);
}

}  // namespace pane_deck
