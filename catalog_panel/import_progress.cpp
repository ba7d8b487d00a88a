/*
 * Shows the progress of one import run: a busy bar, a summary of the database and file name, and a
 * log. The log is fed through the dialog's own signals, which the constructor connects to its
 * slots with automatic connections, so a signal emitted on another thread arrives queued on the
 * dialog's thread. A completed stage fills the bar and an error marks it failed; either one
 * enables the close button.
 */
#include "import_progress.h"
#include "progress_parts.h"

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

ImportProgressDialog::ImportProgressDialog(const ImportRequest& params, QWidget* parent)
    : QDialog(parent), params(params)
{
    catalog_panel::register_json_metatype();
    setWindowTitle(QStringLiteral("导入进度 - ") + params.database_name);
    resize(580, 430);
    auto* layout = new QVBoxLayout(this);
    summary = new QLabel(QStringLiteral("数据库: ") + params.database_name + QStringLiteral("\n文件: ")
                         + QFileInfo(params.zip_file).fileName());
    summary->setWordWrap(true);
    layout->addWidget(summary);
    progress = new QProgressBar;
    // A range of 0 to 0 makes the bar an activity indicator until _end_run or show_failure gives
    // it a real range.
    progress->setRange(0, 0);
    layout->addWidget(progress);
    const ProgressLogParts log = add_progress_log(this, layout);
    detail = log.detail;
    close_btn = log.close_btn;

    connect(this, &ImportProgressDialog::append_signal, this, &ImportProgressDialog::append);
    connect(this, &ImportProgressDialog::error_signal, this, &ImportProgressDialog::on_error);
    connect(this, &ImportProgressDialog::stage_signal, this, &ImportProgressDialog::on_stage);
}

void ImportProgressDialog::append(const QString& text)
{
    append_log_line(detail, text);
}

void ImportProgressDialog::_end_run()
{
    progress->setRange(0, 100);
    progress->setValue(100);
    close_btn->setEnabled(true);
}

void ImportProgressDialog::on_error(const QString& msg)
{
    append(QStringLiteral("错误: ") + msg);
    show_failure(progress, QStringLiteral("导入失败"));
    close_btn->setEnabled(true);
}

void ImportProgressDialog::on_stage(const nlohmann::ordered_json& info)
{
    // An event that is not an object with a string stage is dropped. So is any stage name not
    // listed below, which then leaves the log unchanged.
    if (!info.is_object())
        return;
    const auto it = info.find("stage");
    if (it == info.end() || !it->is_string())
        return;
    const std::string stage = it->get<std::string>();
    if (stage == "creating_db")
        append(QStringLiteral("创建数据库..."));
    else if (stage == "validating_package")
        append(QStringLiteral("验证导出包..."));
    else if (stage == "connecting_new_db")
        append(QStringLiteral("连接新数据库..."));
    else if (stage == "importing")
        append(QStringLiteral("开始导入数据..."));
    else if (stage == "completed") {
        append(QStringLiteral("导入完成"));
        _end_run();
    }
}
