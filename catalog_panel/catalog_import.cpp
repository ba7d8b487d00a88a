// The create-from-package road: dialog, confirmation, progress window and background run.
#include "catalog_panel.h"

#include "import_dialog.h"
#include "import_progress.h"
#include "import_worker.h"
#include "modal_runner/modal_runner.h"

#include <QMessageBox>

#include <exception>

// The dialog receives the listed names as displayed, with the connected one carrying its marker,
// plus the connection parameters, which may be none. A cancel or No returns quietly, and
// exceptions end in a critical box.
void CatalogPanel::show_create_and_import_dialog()
{
    try {
        CreateAndImportDialog dialog(get_existing_database_names(), connection_params, this);
        if (exec_dialog(dialog) != QDialog::Accepted)
            return;
        const ImportRequest request = dialog.get_params();
        const QString question = QStringLiteral("确定新建数据库 '") + request.database_name
            + QStringLiteral("' 并从文件导入数据吗?\n源文件: ") + request.zip_file;
        if (QMessageBox::question(this, QStringLiteral("确认导入"), question, QMessageBox::Yes | QMessageBox::No)
            != QMessageBox::Yes)
            return;
        start_create_and_import(request);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QStringLiteral("导入失败"), QString::fromUtf8(e.what()));
    }
}

// Same order as start_export: the progress window first, then the run is recorded with _keep_run
// before start_for.
void CatalogPanel::start_create_and_import(const ImportRequest& params)
{
    auto* window = new ImportProgressDialog(params, this);
    window->show();
    auto* run = new ImportWorker(params);
    _keep_run(run);
    run->start_for(window);
}
