#pragma once
// A table that shows any number of rows one page at a time, with copying, a cell
// detail window and a hook that lends a database connection to table operations.
#include "connection_lease.h"
#include "tab_content_widget.h"
#include "table_model.h"

#include "base_kit/errors.h"
#include "conn_kit/postgresql_connection.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <type_traits>

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

class PaginatedTableWidget : public QWidget, public TabContentWidget {
    Q_OBJECT
public:
    explicit PaginatedTableWidget(QStringList headers, QWidget* parent = nullptr);

    QWidget* content_widget() override { return this; }

    // Keeps the rows without copying them; unless keep_page, goes back to page 1.
    // soft_update refreshes the page's values only (no page count, label or signal).
    void set_table_data(const TableData& data, bool keep_page = false,
                        bool soft_update = false) override;
    void update_headers(QStringList new_headers);
    void set_shared_connection(std::shared_ptr<PostgreSQLConnection> connection) override;
    // Kept for subclasses that open connections of their own; prints the database.
    void set_connection_params(const ConnectionParams& params);

    // The hook: the shared connection while it is connected, never closed by the caller.
    virtual ConnectionLease get_database_connection();
    // Runs operation(connection, args...) on the leased connection and returns its result.
    // Throws base_kit::Error "无可用的数据库连接" when nothing is lent; a failure of the
    // operation is printed and rethrown. A connection lent for this one operation is
    // disconnected afterwards, also after a failure; the shared one never.
    template <typename Operation, typename... Args>
    std::invoke_result_t<Operation, PostgreSQLConnection&, Args...>
    execute_database_operation(Operation&& operation, Args&&... args);

    int compute_total_pages() const;
    // The rows of the current page, as the table shows them; rows handed in as
    // cells share them with all_data().
    TableRows get_current_page_data() const { return table_model->rows(); }
    // A handle on all rows, sharing them.
    TableData get_table_data() const { return all_data_; }
    // The current row of the page, or nothing.
    std::optional<TableRow> get_selected_row_data() const;

    void update_ui();
    void update_table();
    void update_button_states();
    void goto_page(int page_num);
    void clear_data();

    void copy_cell_content(const QModelIndex& index) const;
    void copy_row_content(int row_index) const;
    void view_cell_detail(const QModelIndex& index);

    const QStringList& headers() const { return headers_; }
    const TableData& all_data() const { return all_data_; }
    int current_page() const { return current_page_; }
    int rows_per_page() const { return rows_per_page_; }
    int total_pages() const { return total_pages_; }
    const std::shared_ptr<PostgreSQLConnection>& shared_connection() const { return shared_connection_; }
    const std::optional<ConnectionParams>& connection_params() const { return connection_params_; }

    TableModel* table_model = nullptr;
    QTableView* table = nullptr;
    QLabel* page_label = nullptr;
    QLabel* rows_per_page_label = nullptr;
    QComboBox* rows_per_page_combobox = nullptr;
    QPushButton* first_page_button = nullptr;
    QPushButton* prev_button = nullptr;
    QPushButton* next_button = nullptr;
    QPushButton* last_page_button = nullptr;

signals:
    // The row's index within all rows, and the row.
    void row_selected(int row_index, const TableRow& row);
    void page_changed(int current_page, int total_pages);

public slots:
    void first_page(bool checked = false);
    void prev_page(bool checked = false);
    void next_page(bool checked = false);
    void last_page(bool checked = false);
    void change_rows_per_page(int index);
    void on_row_selected(const QModelIndex& current, const QModelIndex& previous);
    virtual void show_context_menu(const QPoint& position);

protected:
    void setup_ui();
    // The rows of the current page made from all rows.
    TableRows page_from_data() const;
    // Row `row` of the page shown, or nothing outside it.
    std::optional<TableRow> page_row(int row) const;

    QStringList headers_;
    TableData all_data_;
    int current_page_ = 1;
    int rows_per_page_ = 20;
    int total_pages_ = 1;
    std::optional<ConnectionParams> connection_params_;
    std::shared_ptr<PostgreSQLConnection> shared_connection_;

private:
    static void report_operation_failure(const char* cause);
};

template <typename Operation, typename... Args>
std::invoke_result_t<Operation, PostgreSQLConnection&, Args...>
PaginatedTableWidget::execute_database_operation(Operation&& operation, Args&&... args)
{
    const ConnectionLease lease = get_database_connection();
    if (!lease.connection)
        throw base_kit::Error("无可用的数据库连接");
    // Runs after the failure line below has been printed, on every way out.
    struct Release {
        const ConnectionLease& lease;
        ~Release()
        {
            if (lease.should_disconnect)
                lease.connection->disconnect();
        }
    } release{lease};
    try {
        return std::invoke(std::forward<Operation>(operation), *lease.connection,
                           std::forward<Args>(args)...);
    } catch (const std::exception& failure) {
        report_operation_failure(failure.what());
        throw;
    }
}
