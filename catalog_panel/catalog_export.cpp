// The export road: dialog, confirmation, progress window and background run.
#include "catalog_panel.h"

#include "export_dialog.h"
#include "export_progress.h"
#include "export_worker.h"
#include "modal_runner/modal_runner.h"

#include <QMessageBox>

#include <exception>

// An accepted dialog is followed by a confirmation naming the time range and output folder. A
// cancelled dialog or a No ends without starting, and an exception from the dialog or get_params
// is shown in a critical box.
void CatalogPanel::show_export_dialog(const QString& database_name)
{
    try {
        ExportDatabaseDialog dialog(database_name, this);
        if (exec_dialog(dialog) != QDialog::Accepted)
            return;
        const ExportRequest request = dialog.get_params();
        const QString question = QStringLiteral("确定要导出数据库 '") + database_name
            + QStringLiteral("' 的数据吗?\n时间范围: ") + catalog_panel::datetime_text(request.start)
            + QStringLiteral(" ~ ") + catalog_panel::datetime_text(request.end) + QStringLiteral("\n输出目录: ")
            + request.output_dir;
        if (QMessageBox::question(this, QStringLiteral("确认导出"), question, QMessageBox::Yes | QMessageBox::No)
            != QMessageBox::Yes)
            return;
        start_export(database_name, request);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QStringLiteral("导出失败"), QString::fromUtf8(e.what()));
    }
}

// The window is parented to the panel, but the run has no parent. _keep_run records it before
// start_for so the panel's destructor can stop it, wait for it and delete it.
void CatalogPanel::start_export(const QString& database_name, const ExportRequest& params)
{
    auto* window = new ExportProgressDialog(database_name, params, this);
    window->show();
    auto* run = new ExportWorker(connection_params, database_name, params);
    _keep_run(run);
    run->start_for(window);
}
