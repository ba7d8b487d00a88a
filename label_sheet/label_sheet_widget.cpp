#include "label_sheet_widget.h"

#include "base_kit/console.h"

#include <iostream>  // std::cout is ready before the start-up line below

namespace {

// Printed once the library and everything it links have been loaded; a missing
// component stops the process before this, in the dynamic loader.
const struct StartupLine {
    StartupLine() { base_kit::console_line("✓ Tags表格增强控件导入成功"); }
} startup_line;

}  // namespace

LabelSheetWidget::LabelSheetWidget(QStringList headers, QWidget* parent)
    : PaginatedTableWidget(std::move(headers), parent)
{
    setup_context_menu();
    connect(this, &LabelSheetWidget::tags_operation_requested, this,
            &LabelSheetWidget::handle_tags_operation);
    connect(this, &LabelSheetWidget::tag_description_updated, this,
            &LabelSheetWidget::handle_description_update);
}

void LabelSheetWidget::load_data(const TableData& data, const QStringList& headers_with_types,
                                 const QStringList& /*original_headers*/)
{
    headers_ = headers_with_types;
    table_model->set_headers_silently(headers_with_types);
    set_table_data(data);
}

void LabelSheetWidget::refresh_data()
{
    emit refresh_requested();
}

bool LabelSheetWidget::has_connection_params() const
{
    if (!connection_params_)
        return false;
    const ConnectionParams& p = *connection_params_;
    return !(p.host.empty() && p.user.empty() && p.password.empty() && p.database.empty());
}

ConnectionLease LabelSheetWidget::get_database_connection()
{
    if (shared_connection_ && shared_connection_->is_connected())
        return {shared_connection_, false};
    if (!has_connection_params())
        return {};
    auto own = std::make_shared<PostgreSQLConnection>(*connection_params_);
    own->connect();
    return {own, true};
}
