/*
 * Saves a tag's JSON description to public.tags, either from the edit dialog or from the
 * tag_description_updated signal. edit_tag_description runs the modal dialog, reads its record and
 * calls update_tag_description. That method refuses anything but an object, only prints the save
 * when no connection parameters are set, and otherwise hands do_update to
 * execute_database_operation.
 */
#include "label_sheet_widget.h"

#include "base_kit/console.h"
#include "base_kit/errors.h"
#include "base_kit/json_text.h"
#include "base_kit/py_text.h"
#include "modal_runner/modal_runner.h"

#include <QMessageBox>

namespace {

// Serialises the record in server style and runs one parameterised UPDATE, returning the number of
// rows it changed; 0 means no row had that tag_id.
long long do_update(PostgreSQLConnection& connection, qint64 tag_id, const nlohmann::ordered_json& description)
{
    base_kit::JsonStyle style;
    style.for_server = true;
    const std::string json_text = base_kit::json_dumps(description, style);
    const std::shared_ptr<DriverConnection> driver = connection.connection();
    // A lease without a driver connection is reported as a database error rather than
    // dereferenced.
    if (!driver)
        throw base_kit::DatabaseError("数据库未连接");
    const long long affected =
        driver->execute("UPDATE public.tags SET description = $1::jsonb WHERE tag_id = $2",
                        {json_text, DriverConnection::param(static_cast<long long>(tag_id))});
    base_kit::console_line("✓ 标签 " + std::to_string(tag_id) + " 描述更新完成，影响了 " + std::to_string(affected)
                           + " 行");
    return affected;
}

}  // namespace

void LabelSheetWidget::edit_tag_description(qint64 tag_id, const QString& tag_name,
                                            const DescriptionSource& current_description)
{
    TagDescriptionEditDialog dialog(tag_id, tag_name, current_description, this);
    if (exec_dialog(dialog) != QDialog::Accepted)
        return;
    try {
        const std::optional<nlohmann::ordered_json> new_description = dialog.get_description_data();
        update_tag_description(tag_id, new_description);
        QMessageBox::information(this, QStringLiteral("更新成功"),
                                 QStringLiteral("标签 ") + tag_name + QStringLiteral(" 的描述已更新"));
        // The table is refreshed only after a successful save, so it shows the stored description.
        refresh_data();
    } catch (const base_kit::ValueError& failure) {
        QMessageBox::critical(this, QStringLiteral("更新失败"), QString::fromUtf8(failure.what()));
    } catch (const std::exception& failure) {
        QMessageBox::critical(this, QStringLiteral("更新失败"),
                              QStringLiteral("更新描述失败:\n") + QString::fromUtf8(failure.what()));
    }
}

long long LabelSheetWidget::update_tag_description(qint64 tag_id,
                                                   const std::optional<nlohmann::ordered_json>& new_description)
{
    // Both nullopt (the literal null typed in the editor) and any non-object value are refused
    // here, before any connection is used.
    if (!new_description || !new_description->is_object())
        throw base_kit::TypeError("描述数据必须是JSON对象，不能为空");
    if (!has_connection_params()) {
        base_kit::console_line("⚠️ 模拟更新标签 " + std::to_string(tag_id)
                               + " 的描述: " + base_kit::py_repr(*new_description));
        return 1;
    }
    return execute_database_operation(do_update, tag_id, *new_description);
}

void LabelSheetWidget::handle_description_update(qint64 tag_id, const nlohmann::ordered_json& description)
{
    try {
        // Failures from the signal path are only printed, since there is no dialog to report them
        // in.
        update_tag_description(tag_id, description);
    } catch (const std::exception& failure) {
        base_kit::console_line(std::string("描述更新失败: ") + failure.what());
    }
}
