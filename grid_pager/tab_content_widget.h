#pragma once
// What a tab page of the table tabs requires of the widget it hosts.
#include "table_data.h"

#include <memory>

class PostgreSQLConnection;
class QWidget;

class TabContentWidget {
public:
    virtual ~TabContentWidget() = default;

    // The hosted widget itself, for layouts and for the signal refresh_requested()
    // that the tags table and the retention editor declare.
    virtual QWidget* content_widget() = 0;
    // Called with the rows of every completed load; tab pages pass keep_page true.
    virtual void set_table_data(const TableData& data, bool keep_page, bool soft_update) = 0;
    // The long-lived connection of the chosen database, or nullptr; never closed by the widget.
    virtual void set_shared_connection(std::shared_ptr<PostgreSQLConnection> connection) = 0;
};
