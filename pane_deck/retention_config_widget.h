#pragma once
// The retention tab's editor: shows the global retention period as months and
// days and writes a new one after a confirmation.
#include "grid_pager/tab_content_widget.h"

#include <QStringList>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QSpinBox;

namespace pane_deck {

class RetentionConfigWidget : public QWidget, public TabContentWidget {
    Q_OBJECT
public:
    explicit RetentionConfigWidget(QWidget* parent = nullptr);

    QWidget* content_widget() override { return this; }
    // Shows the first row; keep_page and soft_update are accepted and ignored.
    void set_table_data(const TableData& data, bool keep_page = false, bool soft_update = false) override;
    // The same, with the field positions looked up in columns when given.
    void set_table_data_with_columns(const TableData& data, const QStringList& columns);
    void set_shared_connection(std::shared_ptr<PostgreSQLConnection> connection) override;
    const std::shared_ptr<PostgreSQLConnection>& shared_connection() const { return shared_connection_; }

    QSpinBox* months_spin = nullptr;
    QSpinBox* days_spin = nullptr;
    QLabel* current_info = nullptr;
    QPushButton* save_btn = nullptr;

signals:
    void refresh_requested();

public slots:
    void save_policy();

private:
    void setup_ui();

    std::shared_ptr<PostgreSQLConnection> shared_connection_;
};

}  // namespace pane_deck
