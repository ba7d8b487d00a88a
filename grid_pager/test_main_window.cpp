/*
 * Builds a demonstration window around a PaginatedTableWidget with seven fixed columns and fills
 * it with 250 generated rows. The widget's row_selected signal is reported in the status bar and
 * its page_changed signal on the console. The constructor must run setup_ui before
 * generate_test_data, because the rows are handed to table_widget, which setup_ui creates.
 */
#include "test_main_window.h"

#include "base_kit/console.h"
#include "base_kit/py_text.h"

#include <QRandomGenerator>
#include <QStatusBar>

TestMainWindow::TestMainWindow()
{
    setup_ui();
    generate_test_data();
}

void TestMainWindow::setup_ui()
{
    setWindowTitle(QStringLiteral("分页表格控件测试"));
    setGeometry(100, 100, 1000, 600);
    table_widget = new PaginatedTableWidget({QStringLiteral("ID"), QStringLiteral("标签名"),
                                             QStringLiteral("数值"), QStringLiteral("时间戳"),
                                             QStringLiteral("质量"), QStringLiteral("状态"),
                                             QStringLiteral("描述")});
    connect(table_widget, &PaginatedTableWidget::row_selected, this, &TestMainWindow::on_row_selected);
    connect(table_widget, &PaginatedTableWidget::page_changed, this, &TestMainWindow::on_page_changed);
    setCentralWidget(table_widget);
    statusBar()->showMessage(QStringLiteral("准备就绪"));
}

void TestMainWindow::generate_test_data()
{
    const QStringList qualities{QStringLiteral("Good"), QStringLiteral("Bad"), QStringLiteral("Uncertain")};
    const QStringList states{QStringLiteral("正常"), QStringLiteral("警告"), QStringLiteral("错误")};
    const base_kit::DateTime base_time = base_kit::DateTime::now_local().naive();
    QRandomGenerator* random = QRandomGenerator::global();
    TableRows rows;
    rows.reserve(250);
    for (int i = 1; i <= 250; ++i) {
        // Each value is a random number in [0, 100), rounded to two decimals with
        // base_kit::py_round.
        const double value = base_kit::py_round(random->bounded(100.0), 2);
        const QString& quality = qualities.at(random->bounded(qualities.size()));
        const QString& state = states.at(random->bounded(states.size()));
        // Tag names are zero-padded to three digits, so row 7 gives Tag_007. Timestamps step 10
        // seconds per row (10,000,000 microseconds) from the local time at start.
        rows.append(TableRow{CellValue(i), CellValue(QStringLiteral("Tag_%1").arg(i, 3, 10, QLatin1Char('0'))),
                             CellValue(value),
                             CellValue(base_kit::DateTime::from_micros(base_time.micros() + i * 10'000'000LL)),
                             CellValue(quality), CellValue(state),
                             CellValue(QStringLiteral("这是第%1条测试数据的描述信息").arg(i))});
    }
    // The row count shown next is that of the local vector, which is still valid after being
    // handed to the widget.
    table_widget->set_table_data(rows);
    statusBar()->showMessage(QStringLiteral("已加载 %1 条测试数据").arg(rows.size()));
}

void TestMainWindow::on_row_selected(int row_index, const TableRow& row_data)
{
    // row_index is zero-based, so it is shown plus one. Cells 1 and 2 are the tag name and value
    // columns of the generated rows.
    statusBar()->showMessage(QStringLiteral("选中第 %1 行: %2 = %3")
                                 .arg(row_index + 1)
                                 .arg(plain_text(row_data.value(1)), plain_text(row_data.value(2))));
}

void TestMainWindow::on_page_changed(int current_page, int total_pages)
{
    base_kit::console_line(QStringLiteral("页面已切换到: %1/%2").arg(current_page).arg(total_pages).toStdString());
}
