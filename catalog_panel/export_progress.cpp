/*
 * Shows the course of one export run, fed by four signals that are each connected to their own
 * slot. on_progress reads the record's "stage" and moves the bar through fixed points: 2 and 5 for
 * the configuration table, 5 to 95 across the chunks, 95 for metadata and 100 at completion,
 * logging one line per stage. on_finished stores the summary in result and reports success or
 * failure; on_error reports an exception from the run. The close button is enabled by the
 * "completed" and "error" stages, by on_finished and by on_error. The key helpers treat a missing
 * key and a non-object record alike, as absent.
 */
#include "export_progress.h"
#include "progress_parts.h"

#include "base_kit/py_text.h"
#include "pack_writer/pack_writer.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

using Json = nlohmann::ordered_json;

namespace catalog_panel {

QString value_text(const Json* value)
{
    if (!value || value->is_null())
        return QStringLiteral("None");
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>());
    // Anything else, such as a number or an array, is written through base_kit::py_repr.
    return QString::fromStdString(base_kit::py_repr(*value));
}

}  // namespace catalog_panel

namespace {

const Json* find_key(const Json& record, const char* key)
{
    if (!record.is_object())
        return nullptr;
    auto it = record.find(key);
    // The pointer points into record and is valid only while record lives unchanged.
    return it == record.end() ? nullptr : &*it;
}

long long int_or_zero(const Json& record, const char* key)
{
    const Json* v = find_key(record, key);
    // A non-numeric value such as the string "7" gives 0, just as a missing key does; a float such
    // as 2.9 is truncated to 2 by get<long long>.
    return v && v->is_number() ? v->get<long long>() : 0;
}

}  // namespace

ExportProgressDialog::ExportProgressDialog(const QString& database_name, const ExportRequest& params,
                                           QWidget* parent)
    : QDialog(parent), database_name(database_name), params(params)
{
    // Done before any record can arrive through the signals connected below.
    catalog_panel::register_json_metatype();
    setWindowTitle(QStringLiteral("导出进度 - ") + database_name);
    resize(560, 420);

    auto* layout = new QVBoxLayout(this);
    summary_label = new QLabel(QStringLiteral("数据库: ") + database_name + QStringLiteral("\n时间: ")
                               + catalog_panel::datetime_text(params.start) + QStringLiteral(" ~ ")
                               + catalog_panel::datetime_text(params.end) + QStringLiteral("\n输出: ")
                               + params.output_dir);
    summary_label->setWordWrap(true);
    layout->addWidget(summary_label);
    progress = new QProgressBar;
    progress->setRange(0, 100);
    // After reset the bar shows no value, rather than 0, until the first stage sets one.
    progress->reset();
    layout->addWidget(progress);
    const ProgressLogParts log = add_progress_log(this, layout);
    detail = log.detail;
    close_btn = log.close_btn;

    connect(this, &ExportProgressDialog::progress_signal, this, &ExportProgressDialog::on_progress);
    connect(this, &ExportProgressDialog::finished_signal, this, &ExportProgressDialog::on_finished);
    connect(this, &ExportProgressDialog::error_signal, this, &ExportProgressDialog::on_error);
    // append_signal lets a sender add a log line without calling append directly.
    connect(this, &ExportProgressDialog::append_signal, this, &ExportProgressDialog::append);
}

int ExportProgressDialog::chunk_bar_value(long long completed, long long total)
{
    // With no chunks the value is 5; chunks_prepared sets 90 for that case instead.
    if (total == 0)
        return 5;
    // Example: 3 of 8 chunks gives 5 + int(0.375 × 90) = 5 + 33 = 38.
    const double share = static_cast<double>(completed) / static_cast<double>(std::max(1LL, total));
    return 5 + static_cast<int>(share * 90);
}

void ExportProgressDialog::append(const QString& text)
{
    append_log_line(detail, text);
}

void ExportProgressDialog::on_progress(const Json& info)
{
    const Json* stage_value = find_key(info, "stage");
    if (!stage_value || !stage_value->is_string())
        return;
    const std::string stage = stage_value->get<std::string>();
    if (stage == "start") {
        append(QStringLiteral("开始导出..."));
    } else if (stage == "config_export_start") {
        append(QStringLiteral("导出配置表..."));
        progress->setValue(2);
    } else if (stage == "config_export_done") {
        append(QStringLiteral("配置表完成, 记录: ") + QString::number(int_or_zero(info, "total_records")));
        progress->setValue(5);
    } else if (stage == "chunks_prepared") {
        // The total is kept for the later chunk_exported records, which are measured against it.
        total_chunks = int_or_zero(info, "total_chunks");
        append(QStringLiteral("准备导出 ") + QString::number(total_chunks) + QStringLiteral(" 个chunks"));
        if (total_chunks == 0)
            progress->setValue(90);
    } else if (stage == "chunk_exported") {
        // The record's index serves as the completed count, both for the bar and for the
        // "[index/total]" label.
        completed_chunks = int_or_zero(info, "index");
        progress->setValue(chunk_bar_value(completed_chunks, total_chunks));
        // Bytes are turned into mebibytes rounded to two places: 1,572,864 bytes gives 1.5.
        const double mb = base_kit::py_round(static_cast<double>(int_or_zero(info, "compressed_size_bytes")) / 1024 / 1024, 2);
        append(QStringLiteral("[%1/%2] chunk ").arg(completed_chunks).arg(total_chunks)
               + catalog_panel::value_text(find_key(info, "chunk_name")) + QStringLiteral(" 行: ")
               + catalog_panel::value_text(find_key(info, "rows")) + QStringLiteral(" 大小: ")
               + QString::fromStdString(base_kit::float_repr(mb)) + QStringLiteral("MB"));
    } else if (stage == "metadata_written") {
        append(QStringLiteral("元数据写入完成"));
        progress->setValue(95);
    } else if (stage == "completed") {
        append(QStringLiteral("导出完成"));
        progress->setValue(100);
        close_btn->setEnabled(true);
    } else if (stage == "error") {
        append(QStringLiteral("错误: ") + catalog_panel::value_text(find_key(info, "message")));
        show_failure(progress, QStringLiteral("导出失败"));
        close_btn->setEnabled(true);
    }
}

void ExportProgressDialog::on_finished(const Json& summary)
{
    // The summary is kept whether the run succeeded or not.
    result = summary;
    const Json* status = find_key(summary, "status");
    // Only the exact status "success" counts; a missing or different status is reported as a
    // failure with the summary's message.
    if (status && status->is_string() && status->get<std::string>() == "success") {
        append(QStringLiteral("成功: ") + catalog_panel::value_text(find_key(summary, "final_zip_path")));
        const Json* config = find_key(summary, "config_export");
        // A notice is sought only when the summary has "config_export", and an empty notice adds
        // no line.
        if (const std::string notice = config ? pack_writer::left_out_notice(*config) : std::string(); !notice.empty())
            append(QString::fromStdString(notice));
    } else {
        append(QStringLiteral("失败: ") + catalog_panel::value_text(find_key(summary, "message")));
        show_failure(progress, QStringLiteral("导出失败"));
    }
    close_btn->setEnabled(true);
}

void ExportProgressDialog::on_error(const QString& message)
{
    // This path covers an exception from the run's thread, not a failed summary.
    append(QStringLiteral("导出线程异常: ") + message);
    show_failure(progress, QStringLiteral("导出失败"));
    close_btn->setEnabled(true);
}
