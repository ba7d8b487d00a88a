/*
 * Sets or clears public.tags.is_deleted for a list of tag ids. run_batch selects the delete or
 * restore text set, does nothing but notify when there are no ids, and asks for confirmation. It
 * then runs one UPDATE through execute_tags_operation, reports success and refreshes the table, or
 * shows the failure. handle_tags_operation runs the same update without dialogs and only logs a
 * failure to the console.
 */
#include "label_sheet_widget.h"

#include "base_kit/console.h"
#include "base_kit/errors.h"

#include <QMessageBox>

#include <vector>

namespace {

// Formats ids for the log line, e.g. {3, 7} gives "[3, 7]" and an empty list gives "[]".
std::string id_list_text(const TagIds& tag_ids)
{
    std::string text = "[";
    for (int i = 0; i < tag_ids.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += std::to_string(tag_ids[i]);
    }
    return text + "]";
}

// Only "delete" (flag true) and "restore" (flag false) are accepted; any other name throws before
// the database is touched.
long long do_operation(PostgreSQLConnection& connection, const QString& operation, const TagIds& tag_ids)
{
    bool deleted = false;
    if (operation == QLatin1String("delete"))
        deleted = true;
    else if (operation != QLatin1String("restore"))
        throw base_kit::Error("未知操作类型: " + operation.toStdString());

    const std::shared_ptr<DriverConnection> driver = connection.connection();
    if (!driver)
        throw base_kit::DatabaseError("数据库未连接");
    // All ids go into one statement as a single array parameter. The returned count covers matched
    // rows only, so missing ids lower it and a duplicated id counts once.
    const long long affected_rows =
        driver->execute("UPDATE public.tags SET is_deleted = $1 WHERE tag_id = ANY($2::integer[])",
                        {DriverConnection::param(deleted),
                         DriverConnection::array_param(std::vector<long long>(tag_ids.begin(), tag_ids.end()))});
    base_kit::console_line("✓ " + operation.toStdString() + " 操作完成，影响了 " + std::to_string(affected_rows)
                           + " 行，标签ID: " + id_list_text(tag_ids));
    return affected_rows;
}

// One set of user-facing texts per direction; the question and success messages are built as head
// + count + tail.
struct BatchTexts {
    const char* empty_notice;
    const char* question_title;
    const char* question_head;
    const char* question_tail;
    const char* operation;
    const char* success_title;
    const char* success_head;
    const char* failure_head;
};

const BatchTexts delete_texts{
    "没有选中要删除的标签", "确认删除", "确定要逻辑删除 ",
    " 个选中的标签吗？\n\n这将把 is_deleted 字段设置为 True，标签数据仍会保留。",
    "delete", "删除成功", "已成功标记删除 ", "删除操作失败:\n"};

const BatchTexts restore_texts{
    "没有选中要恢复的标签", "确认恢复", "确定要恢复 ",
    " 个选中的标签吗？\n\n这将把 is_deleted 字段设置为 False。",
    "restore", "恢复成功", "已成功恢复 ", "恢复操作失败:\n"};

}  // namespace

long long LabelSheetWidget::execute_tags_operation(const QString& operation, const TagIds& tag_ids)
{
    // do_operation is handed over together with its arguments, so the connection it receives comes
    // from execute_database_operation.
    return execute_database_operation(do_operation, operation, tag_ids);
}

void LabelSheetWidget::batch_logical_delete(const TagIds& tag_ids)
{
    run_batch(true, tag_ids);
}

void LabelSheetWidget::batch_logical_restore(const TagIds& tag_ids)
{
    run_batch(false, tag_ids);
}

void LabelSheetWidget::run_batch(bool deleting, const TagIds& tag_ids)
{
    const BatchTexts& texts = deleting ? delete_texts : restore_texts;
    // An empty list only shows a notice and never reaches the database.
    if (tag_ids.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QString::fromUtf8(texts.empty_notice));
        return;
    }
    const QString n = QString::number(tag_ids.size());
    const auto answer = QMessageBox::question(
        this, QString::fromUtf8(texts.question_title),
        QString::fromUtf8(texts.question_head) + n + QString::fromUtf8(texts.question_tail),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    try {
        execute_tags_operation(QString::fromUtf8(texts.operation), tag_ids);
        QMessageBox::information(this, QString::fromUtf8(texts.success_title),
                                 QString::fromUtf8(texts.success_head) + n + QStringLiteral(" 个标签"));
        // The table is reloaded only after a successful update; on failure it is left as it was.
        refresh_data();
    } catch (const std::exception& failure) {
        QMessageBox::critical(this, QStringLiteral("操作失败"),
                              QString::fromUtf8(texts.failure_head) + QString::fromUtf8(failure.what()));
    }
}

void LabelSheetWidget::handle_tags_operation(const QString& operation, const TagIds& tag_ids)
{
    try {
        // Failures are logged and swallowed, so callers of this method never see an exception.
        execute_tags_operation(operation, tag_ids);
    } catch (const std::exception& failure) {
        base_kit::console_line(std::string("标签操作失败: ") + failure.what());
    }
}
