/*
 * Keeps every row in all_data_ and shows one slice of it through a TableModel. page_from_data cuts
 * the slice from current_page_ and rows_per_page_. update_ui recomputes the page count, clamps the
 * page, refreshes label, model and buttons, then emits page_changed. The navigation slots and the
 * page-size box only change current_page_ or rows_per_page_ and call update_ui. Copying, the
 * detail dialog and the context menu look rows up through page_row, which reads the model's rows
 * rather than all_data_.
 */
#include "paginated_table_widget.h"

#include "cell_detail_dialog.h"

#include "base_kit/console.h"
#include "modal_runner/modal_runner.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpacerItem>
#include <QTableView>
#include <QVBoxLayout>

namespace {

const char* const view_style = R"(
QTableView {
    gridline-color: #d0d0d0;
    background-color: white;
    alternate-background-color: #f8f9fa;
    selection-background-color: #e3f2fd;
    border: 1px solid #d0d0d0;
}
QTableView::item {
    padding: 4px 6px;
    border: none;
}
QTableView::item:selected {
    background-color: #e3f2fd;
    color: black;
}
QHeaderView::section {
    background-color: #f0f0f0;
    padding: 6px 8px;
    border: 1px solid #d0d0d0;
    border-left: none;
    font-weight: bold;
    color: #333;
}
QHeaderView::section:hover {
    background-color: #e0e0e0;
}
QHeaderView::section:pressed {
    background-color: #d0d0d0;
}
)";

const char* const button_style = R"(
QPushButton {
    padding: 5px 10px;
    margin: 2px;
    border: 1px solid #ccc;
    border-radius: 3px;
    background-color: #f8f9fa;
}
QPushButton:hover {
    background-color: #e9ecef;
}
QPushButton:pressed {
    background-color: #dee2e6;
}
QPushButton:disabled {
    background-color: #e9ecef;
    color: #6c757d;
    border-color: #dee2e6;
}
)";

}  // namespace

PaginatedTableWidget::PaginatedTableWidget(QStringList headers, QWidget* parent)
    : QWidget(parent), headers_(std::move(headers))
{
    table_model = new TableModel(TableRows(), headers_);
    table_model->setParent(this);  // lives as long as the widget
    table = new QTableView(this);
    table->setModel(table_model);

    QHeaderView* rows_header = table->verticalHeader();
    rows_header->setVisible(true);
    rows_header->setDefaultAlignment(Qt::AlignCenter);
    rows_header->setFixedWidth(50);

    table->setAlternatingRowColors(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setGridStyle(Qt::SolidLine);
    table->setShowGrid(true);

    QHeaderView* columns_header = table->horizontalHeader();
    columns_header->setStretchLastSection(false);
    columns_header->setDefaultSectionSize(120);
    columns_header->setSectionResizeMode(QHeaderView::Interactive);
    columns_header->setHighlightSections(true);
    columns_header->setMinimumSectionSize(80);

    table->setStyleSheet(QString::fromLatin1(view_style));
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this,
            &PaginatedTableWidget::show_context_menu);
    // This connect needs setModel above, since the view creates its selection model only when a
    // model is set.
    connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &PaginatedTableWidget::on_row_selected);

    // setup_ui must run first: update_ui writes to page_label and the buttons that setup_ui
    // creates. setup_ui also places the already built table in the layout.
    setup_ui();
    update_ui();
}

void PaginatedTableWidget::setup_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(table);

    page_label = new QLabel(this);
    rows_per_page_label = new QLabel(QStringLiteral("每页显示:"), this);
    rows_per_page_combobox = new QComboBox(this);
    rows_per_page_combobox->addItems({QStringLiteral("10"), QStringLiteral("20"),
                                      QStringLiteral("50"), QStringLiteral("100"),
                                      QStringLiteral("200")});
    // With the default of 20 this selects "20". It runs before the connect below, so construction
    // does not call change_rows_per_page.
    rows_per_page_combobox->setCurrentText(QString::number(rows_per_page_));
    // The index is ignored by the slot, which reads the box's text instead.
    connect(rows_per_page_combobox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &PaginatedTableWidget::change_rows_per_page);

    first_page_button = new QPushButton(QStringLiteral("首页"), this);
    prev_button = new QPushButton(QStringLiteral("上一页"), this);
    next_button = new QPushButton(QStringLiteral("下一页"), this);
    last_page_button = new QPushButton(QStringLiteral("末页"), this);
    for (QPushButton* button : {first_page_button, prev_button, next_button, last_page_button})
        button->setStyleSheet(QString::fromLatin1(button_style));
    connect(first_page_button, &QPushButton::clicked, this, &PaginatedTableWidget::first_page);
    connect(prev_button, &QPushButton::clicked, this, &PaginatedTableWidget::prev_page);
    connect(next_button, &QPushButton::clicked, this, &PaginatedTableWidget::next_page);
    connect(last_page_button, &QPushButton::clicked, this, &PaginatedTableWidget::last_page);

    auto* button_layout = new QHBoxLayout();
    button_layout->addWidget(rows_per_page_label);
    button_layout->addWidget(rows_per_page_combobox);
    // The expanding spacer pushes the navigation buttons and page label to the right.
    button_layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    button_layout->addWidget(first_page_button);
    button_layout->addWidget(prev_button);
    button_layout->addWidget(page_label);
    button_layout->addWidget(next_button);
    button_layout->addWidget(last_page_button);
    layout->addLayout(button_layout);
}

// A kept page that is out of range after new data is reset to 1 by update_ui; for example, page 5
// with data now spanning 2 pages becomes page 1. The soft path slices with the current page and
// size but leaves total_pages_, the label, the buttons and page_changed untouched.
void PaginatedTableWidget::set_table_data(const TableData& data, bool keep_page, bool soft_update)
{
    all_data_ = data;
    if (!keep_page)
        current_page_ = 1;
    if (soft_update)
        table_model->update_values_only(page_from_data());
    else
        update_ui();
}

void PaginatedTableWidget::update_headers(QStringList new_headers)
{
    // Copied before the move below, so headers_ and the model end up with the same list.
    headers_ = new_headers;
    table_model->update_headers(std::move(new_headers));
}

void PaginatedTableWidget::set_shared_connection(std::shared_ptr<PostgreSQLConnection> connection)
{
    // Computed before the move, after which connection is always null.
    const bool given = connection != nullptr;
    shared_connection_ = std::move(connection);
    base_kit::console_line(std::string("基类PaginatedTableWidget已设置共享长连接: ") + (given ? "是" : "否"));
}

void PaginatedTableWidget::set_connection_params(const ConnectionParams& params)
{
    connection_params_ = params;
    // An empty database name is printed as "unknown".
    const std::string database = params.database.empty() ? "unknown" : params.database;
    base_kit::console_line("基类PaginatedTableWidget已设置连接参数: " + database);
}

// The base hook lends only the shared connection and never asks for it to be disconnected. An
// empty lease makes execute_database_operation throw.
ConnectionLease PaginatedTableWidget::get_database_connection()
{
    if (shared_connection_ && shared_connection_->is_connected())
        return {shared_connection_, false};
    return {};
}

void PaginatedTableWidget::report_operation_failure(const char* cause)
{
    base_kit::console_line(std::string("数据库操作失败: ") + cause);
}

int PaginatedTableWidget::compute_total_pages() const
{
    // Ceiling division: 45 rows at 20 per page gives (45 + 19) / 20 = 3 pages, and 40 rows gives
    // 2. No rows gives 0, raised to 1 by max.
    return std::max(1, (all_data_.size() + rows_per_page_ - 1) / rows_per_page_);
}

TableRows PaginatedTableWidget::page_from_data() const
{
    // Page 3 at 20 per page starts at row 40. mid then returns up to 20 rows, so 45 rows give a
    // last page of 5. A start past the end, as with empty data, gives an empty page.
    const int start = (current_page_ - 1) * rows_per_page_;
    if (start < 0 || start >= all_data_.size())
        return {};
    return all_data_.mid(start, rows_per_page_);
}

std::optional<TableRow> PaginatedTableWidget::page_row(int row) const
{
    // Reads the model's rows, so the lookup matches what the table shows, also after a soft
    // update.
    const TableRows& page = table_model->rows();
    if (row < 0 || row >= page.size())
        return std::nullopt;
    return page.at(row);
}

std::optional<TableRow> PaginatedTableWidget::get_selected_row_data() const
{
    const QModelIndex index = table->selectionModel()->currentIndex();
    if (!index.isValid())
        return std::nullopt;
    return page_row(index.row());
}

void PaginatedTableWidget::update_ui()
{
    total_pages_ = compute_total_pages();
    // An out-of-range page goes back to the first page, not the last.
    if (current_page_ < 1 || current_page_ > total_pages_)
        current_page_ = 1;
    page_label->setText(QStringLiteral("第 %1 页 / 共 %2 页 (总计 %3 条记录)")
                            .arg(current_page_)
                            .arg(total_pages_)
                            .arg(all_data_.size()));
    // The signal is emitted last, so listeners see the new label, rows and button states.
    update_table();
    update_button_states();
    emit page_changed(current_page_, total_pages_);
}

void PaginatedTableWidget::update_table()
{
    table_model->update_data(page_from_data());
    table->resizeColumnsToContents();
    // The columns are first fitted to their contents; then the last column takes any width left
    // over, although the constructor had turned stretching off.
    table->horizontalHeader()->setStretchLastSection(true);
}

void PaginatedTableWidget::update_button_states()
{
    // With a single page all four buttons are disabled.
    first_page_button->setEnabled(current_page_ > 1);
    prev_button->setEnabled(current_page_ > 1);
    next_button->setEnabled(current_page_ < total_pages_);
    last_page_button->setEnabled(current_page_ < total_pages_);
}

void PaginatedTableWidget::first_page(bool)
{
    // Each navigation slot calls update_ui only when the page really changes, so clicking an
    // active page emits no page_changed.
    if (current_page_ != 1) {
        current_page_ = 1;
        update_ui();
    }
}

void PaginatedTableWidget::prev_page(bool)
{
    if (current_page_ > 1) {
        --current_page_;
        update_ui();
    }
}

void PaginatedTableWidget::next_page(bool)
{
    if (current_page_ < total_pages_) {
        ++current_page_;
        update_ui();
    }
}

void PaginatedTableWidget::last_page(bool)
{
    if (current_page_ != total_pages_) {
        current_page_ = total_pages_;
        update_ui();
    }
}

void PaginatedTableWidget::goto_page(int page_num)
{
    // Out-of-range numbers are ignored silently; the check uses total_pages_ from the last
    // update_ui.
    if (page_num >= 1 && page_num <= total_pages_) {
        current_page_ = page_num;
        update_ui();
    }
}

void PaginatedTableWidget::change_rows_per_page(int)
{
    bool ok = false;
    const int chosen = rows_per_page_combobox->currentText().toInt(&ok);
    // Choosing the size already in use does nothing; a new size always restarts at page 1.
    if (ok && chosen > 0 && chosen != rows_per_page_) {
        rows_per_page_ = chosen;
        current_page_ = 1;
        update_ui();
    }
}

void PaginatedTableWidget::clear_data()
{
    all_data_ = TableData();
    current_page_ = 1;
    update_ui();
}

void PaginatedTableWidget::on_row_selected(const QModelIndex& current, const QModelIndex&)
{
    if (!current.isValid())
        return;
    // The emitted index counts from the first row of all data. Example: page 2 at 20 per page,
    // page row 3 gives 23.
    if (const std::optional<TableRow> row = page_row(current.row()))
        emit row_selected((current_page_ - 1) * rows_per_page_ + current.row(), *row);
}

void PaginatedTableWidget::copy_cell_content(const QModelIndex& index) const
{
    if (!index.isValid())
        return;
    const std::optional<TableRow> row = page_row(index.row());
    // A column past the row's end copies nothing, unlike the detail window, which shows such a
    // cell as empty.
    if (!row || index.column() >= row->size())
        return;
    QApplication::clipboard()->setText(plain_text(row->at(index.column())));
}

void PaginatedTableWidget::copy_row_content(int row_index) const
{
    const std::optional<TableRow> row = page_row(row_index);
    if (!row)
        return;
    QStringList texts;
    for (const CellValue& value : *row)
        texts << plain_text(value);
    // Cells are joined with tabs; a row of 1, "a" and None copies as "1\ta\tNone".
    QApplication::clipboard()->setText(texts.join(u'\t'));
}

void PaginatedTableWidget::view_cell_detail(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const std::optional<TableRow> row = page_row(index.row());
    if (!row)
        return;
    // The table shows a cell beyond the row's end as an empty text; so does the detail.
    const CellValue value = index.column() < row->size() ? row->at(index.column()) : CellValue(QString());
    // QStringList::value gives an empty title suffix for a column beyond the headers.
    const QString header = headers_.value(index.column());
    CellDetailDialog dialog(QStringLiteral("单元格详情 - ") + header, value, this);
    exec_dialog(dialog);
}

void PaginatedTableWidget::show_context_menu(const QPoint& position)
{
    const QModelIndex index = table->indexAt(position);
    if (!index.isValid())
        return;
    QMenu menu(this);
    QAction* detail = menu.addAction(QStringLiteral("查看详情"));
    QAction* copy_cell = menu.addAction(QStringLiteral("复制内容"));
    menu.addSeparator();
    QAction* copy_row = menu.addAction(QStringLiteral("复制整行"));
    const QModelIndex target = index;  // re-checked against the page when triggered
    // The actions are children of the stack menu, so they and these connections end when this
    // method returns.
    connect(detail, &QAction::triggered, this, [this, target] { view_cell_detail(target); });
    connect(copy_cell, &QAction::triggered, this, [this, target] { copy_cell_content(target); });
    connect(copy_row, &QAction::triggered, this, [this, target] { copy_row_content(target.row()); });
    exec_menu(menu, table->mapToGlobal(position));
}
