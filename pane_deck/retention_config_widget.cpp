/*
 * Edits the single global retention row. The form shows months, days and the last update time
 * taken from the first row it is given. The save button writes new months and days back through
 * the connection handed to set_shared_connection. Cells pass through cell_integer, which throws on
 * text that is not a whole number; set_table_data_with_columns catches that and shows it in the
 * update label. A successful save emits refresh_requested so the owner can reload the row.
 */
#include "retention_config_widget.h"

#include "base_kit/console.h"
#include "conn_kit/postgresql_connection.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>
#include <stdexcept>

namespace pane_deck {

namespace {

// A cell as a decimal integer, 0 for a cell without a value; the failure text
// names the cell as the integer parser of the original tool did.
int cell_integer(const CellValue& cell)
{
    // A cell without a value counts as 0, which the form reads as "unit not used".
    if (cell.is_none())
        return 0;
    // Integer cells are clamped into int range rather than truncated, so a stored 5000000000
    // becomes 2147483647; setValue on the spin box then clamps again to its own range.
    if (cell.kind() == CellValue::Kind::Integer)
        return int(qBound<qint64>(std::numeric_limits<int>::min(), cell.integer(),
                                  std::numeric_limits<int>::max()));
    const QString text = plain_text(cell);
    bool ok = false;
    // Text cells are trimmed and parsed in base 10, so " 12 " gives 12 while "12.5" fails and
    // throws.
    const qlonglong number = text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        throw std::runtime_error("invalid literal for int() with base 10: '" + text.toStdString() + "'");
    return int(qBound<qlonglong>(std::numeric_limits<int>::min(), number, std::numeric_limits<int>::max()));
}

}  // namespace

RetentionConfigWidget::RetentionConfigWidget(QWidget* parent) : QWidget(parent)
{
    setup_ui();
}

void RetentionConfigWidget::setup_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignTop);

    auto* group = new QGroupBox(QStringLiteral("数据自动清理策略"));
    group->setStyleSheet(QStringLiteral(
        "QGroupBox { font-weight: bold; border: 1px solid #bdc3c7; border-radius: 5px; "
        "margin-top: 10px; padding-top: 15px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; "
        "padding: 0 5px; color: #2c3e50; }"));
    auto* group_layout = new QFormLayout(group);
    group_layout->setLabelAlignment(Qt::AlignRight);
    group_layout->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* info_label = new QLabel(QStringLiteral(
        "设置数据在数据库中保留的最长时间。\n超过此时间的数据块将被自动删除。\n(设置为 0 表示不使用该单位)"));
    info_label->setStyleSheet(QStringLiteral("color: #7f8c8d; font-style: italic; margin-bottom: 10px;"));
    layout->addWidget(info_label);

    months_spin = new QSpinBox;
    // Months go up to 1200 and days up to 365; a larger value from the loaded row is clamped to
    // these bounds by setValue.
    months_spin->setRange(0, 1200);
    months_spin->setSuffix(QStringLiteral(" 个月"));
    months_spin->setMinimumWidth(150);
    group_layout->addRow(QStringLiteral("保留月份 (Months):"), months_spin);

    days_spin = new QSpinBox;
    days_spin->setRange(0, 365);
    days_spin->setSuffix(QStringLiteral(" 天"));
    days_spin->setMinimumWidth(150);
    group_layout->addRow(QStringLiteral("保留天数 (Days):"), days_spin);

    current_info = new QLabel(QStringLiteral("-"));
    group_layout->addRow(QStringLiteral("上次更新:"), current_info);
    layout->addWidget(group);

    auto* btn_layout = new QHBoxLayout;
    btn_layout->addStretch();
    save_btn = new QPushButton(QStringLiteral("💾 保存策略配置"));
    save_btn->setMinimumHeight(35);
    save_btn->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #e74c3c; color: white; font-weight: bold; "
        "border-radius: 4px; padding: 5px 15px; }"
        "QPushButton:hover { background-color: #c0392b; }"));
    connect(save_btn, &QPushButton::clicked, this, [this] { save_policy(); });
    btn_layout->addWidget(save_btn);
    layout->addLayout(btn_layout);
    layout->addStretch();
}

void RetentionConfigWidget::set_shared_connection(std::shared_ptr<PostgreSQLConnection> connection)
{
    shared_connection_ = std::move(connection);
}

void RetentionConfigWidget::set_table_data(const TableData& data, bool, bool)
{
    set_table_data_with_columns(data, {});
}

void RetentionConfigWidget::set_table_data_with_columns(const TableData& data, const QStringList& columns)
{
    // With no rows the spin boxes keep their previous values and only the label reports the
    // missing configuration.
    if (data.isEmpty()) {
        current_info->setText(QStringLiteral("无配置数据 (请检查表是否初始化)"));
        return;
    }
    try {
        const TableRow row = data.first();
        // The default positions follow the table's header order, where column 0 is id: months at
        // 1, days at 2, updated_at at 3.
        int positions[3] = {1, 2, 3};
        const char* const names[3] = {"retention_months", "retention_days", "updated_at"};
        // Names are looked up only while each one is found, and the first missing name stops the
        // search. With columns [id, retention_months, updated_at], months moves to 1, but days and
        // updated_at keep 2 and 3.
        for (int i = 0; i < 3 && !columns.isEmpty(); ++i) {
            const int found = columns.indexOf(QLatin1String(names[i]));
            if (found < 0)
                break;
            positions[i] = found;
        }
        // Each field is read only when its position lies inside the row, so a short row leaves the
        // matching widget unchanged.
        if (positions[0] < row.size())
            months_spin->setValue(cell_integer(row[positions[0]]));
        if (positions[1] < row.size())
            days_spin->setValue(cell_integer(row[positions[1]]));
        if (positions[2] < row.size())
            current_info->setText(plain_text(row[positions[2]]));
    } catch (const std::exception& e) {
        // A parse failure lands here after any earlier fields were already applied; it is printed
        // and also shown in the label.
        base_kit::console_line(std::string("解析配置数据失败: ") + e.what());
        current_info->setText(QStringLiteral("解析错误: ") + QString::fromUtf8(e.what()));
    }
}

void RetentionConfigWidget::save_policy()
{
    // Saving needs a connection that is held and connected, and set_shared_connection is its only
    // source.
    if (!shared_connection_ || !shared_connection_->is_connected()) {
        QMessageBox::critical(this, QStringLiteral("错误"), QStringLiteral("数据库未连接"));
        return;
    }
    const int months = months_spin->value();
    const int days = days_spin->value();
    if (months == 0 && days == 0) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("月份和天数不能同时为0"));
        return;
    }
    const auto answer = QMessageBox::question(
        this, QStringLiteral("确认修改"),
        QStringLiteral("确定要将数据保留策略修改为：\n%1 个月 + %2 天 吗？\n\n这将触发生效并可能立即删除过期数据。")
            .arg(months)
            .arg(days),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    try {
        // Both numbers come from the spin boxes, so only digits enter the text.
        const std::string statement = "UPDATE public.global_retention_config SET retention_months = " +
                                      std::to_string(months) + ", retention_days = " +
                                      std::to_string(days) + " WHERE id = true RETURNING *";
        // The rows from RETURNING are not read; success means only that execute_query did not
        // throw.
        shared_connection_->execute_query(statement);
        QMessageBox::information(this, QStringLiteral("成功"), QStringLiteral("保留策略已更新"));
        // This is emitted only after a successful update, so the owner reloads the row and the
        // form then shows the stored values and the new update time.
        emit refresh_requested();
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QStringLiteral("保存失败"),
                              QStringLiteral("更新策略失败: ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace pane_deck
