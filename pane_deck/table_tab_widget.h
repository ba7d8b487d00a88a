#pragma once
// The page of one table: title, status line, refresh buttons, busy bar and the
// widget that shows the table's rows.
#include "conn_kit/records.h"
#include "grid_pager/tab_content_widget.h"

#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace pane_deck {

// Python's str.title(): a letter after a character without case is upper-case.
QString title_case(const QString& text);

class TableTabWidget : public QWidget {
    Q_OBJECT
public:
    explicit TableTabWidget(QString table_name, QWidget* parent = nullptr);

    const QString& table_name() const { return table_name_; }
    // The hosted widget, or nullptr when the table has no header list.
    TabContentWidget* table_widget() const { return table_widget_; }
    const std::optional<ConnectionParams>& connection_params() const { return connection_params_; }

    void set_connection_params(const ConnectionParams& params);
    void set_tab_data(const TableData& data, const QStringList& columns, const QStringList& column_types,
                      const std::optional<ConnectionParams>& connection_params = std::nullopt);
    void set_loading(bool is_loading);
    void update_status(const QString& message);
    // The header texts from the catalogue, or nullptr.
    const QStringList* get_table_headers() const;
    QStringList get_column_names() const;

    QLabel* table_label = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* refresh_new_btn = nullptr;
    QPushButton* refresh_old_btn = nullptr;
    QPushButton* refresh_btn = nullptr;
    QProgressBar* progress_bar = nullptr;
    QWidget* table_container = nullptr;
    QVBoxLayout* table_layout = nullptr;
    QLabel* placeholder = nullptr;

signals:
    void refresh_requested(const QString& table_name);
    void refresh_with_order_requested(const QString& table_name, bool desc_order);

public slots:
    void request_refresh();
    void request_refresh_with_order(bool desc_order);
    void show_error(const QString& error_msg);

private:
    void setup_ui();
    void create_table_widget();

    const QString table_name_;
    TabContentWidget* table_widget_ = nullptr;
    std::optional<ConnectionParams> connection_params_;
};

}  // namespace pane_deck
