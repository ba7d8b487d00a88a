/*
 * Collects a new database name, an import file and run options, and hands them with the connection
 * parameters to the caller as an ImportRequest. The constructor builds the form once through
 * setup_ui. The Ok button goes to accept_dialog, which closes the dialog only when the name has
 * the managed prefix, is not already listed and the file exists. The caller reads the result with
 * get_params after acceptance. The password is never shown; it passes straight from the stored
 * parameters.
 */
#include "import_dialog.h"

#include "browse_row.h"
#include "connection_marker.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

CreateAndImportDialog::CreateAndImportDialog(const QStringList& existing_names,
                                             const std::optional<ConnectionParams>& connection_params,
                                             QWidget* parent)
    : QDialog(parent), existing_names(existing_names), connection_params(connection_params.value_or(ConnectionParams{}))
{
    setup_ui();
}

void CreateAndImportDialog::setup_ui()
{
    setWindowTitle(QStringLiteral("新建数据库并导入"));
    resize(520, 260);
    auto* layout = new QFormLayout(this);

    name_edit = new QLineEdit;
    name_edit->setPlaceholderText(QStringLiteral("新数据库名称 (velk_开头)"));
    layout->addRow(QStringLiteral("数据库名称:"), name_edit);

    file_edit = new QLineEdit;
    file_edit->setPlaceholderText(QStringLiteral("选择导出ZIP或配置JSON文件"));
    // add_browse_row places the line edit in a labelled row and returns its button, whose click
    // opens the file picker.
    connect(add_browse_row(layout, QStringLiteral("导入文件:"), file_edit), &QPushButton::clicked, this,
            &CreateAndImportDialog::browse_file);

    clear_cfg_cb = new QCheckBox(QStringLiteral("清空现有配置表(若存在)"));
    layout->addRow(clear_cfg_cb);
    clear_ts_cb = new QCheckBox(QStringLiteral("清空现有时间序列数据(若存在)"));
    layout->addRow(clear_ts_cb);

    batch_spin = new QSpinBox;
    // Batch sizes run from 1000 to 500000 in steps of 5000 and start at 50000, the same value as
    // ImportRequest's default.
    batch_spin->setRange(1000, 500000);
    batch_spin->setValue(50000);
    batch_spin->setSingleStep(5000);
    layout->addRow(QStringLiteral("批量大小:"), batch_spin);

    // Concatenated, so that a "%2" in a host (fe80::1%2) or user stays as it is.
    auto* server = new QLabel(QStringLiteral("连接: ") + QString::fromStdString(connection_params.host)
                              + QLatin1Char(':') + QString::number(connection_params.port) + QLatin1Char(' ')
                              + QString::fromStdString(connection_params.user));
    server->setStyleSheet(QStringLiteral("color:#777;font-size:11px;"));
    layout->addRow(server);

    button_box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    button_box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("导入"));
    button_box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    // Ok is not tied to accept directly. accept_dialog calls accept only after its checks pass, so
    // a bad entry leaves the dialog open with its fields intact.
    connect(button_box, &QDialogButtonBox::accepted, this, &CreateAndImportDialog::accept_dialog);
    connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addRow(button_box);
}

void CreateAndImportDialog::browse_file()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("选择导入文件"), QString(),
                                                      QStringLiteral("导出文件 (*.zip *.json)"));
    // A cancelled picker returns an empty path, which leaves the current text as it is.
    if (!path.isEmpty())
        file_edit->setText(path);
}

void CreateAndImportDialog::accept_dialog()
{
    const QString name = name_edit->text().trimmed();
    // The checks run in order and stop at the first failure, each with its own warning.
    if (!catalog_panel::has_managed_prefix(name)) {
        QMessageBox::warning(this, QStringLiteral("名称错误"), QStringLiteral("数据库名称必须以 velk_ 开头"));
        return;
    }
    if (catalog_panel::is_listed(existing_names, name)) {
        QMessageBox::warning(this, QStringLiteral("重复"), QStringLiteral("数据库已存在"));
        return;
    }
    const QString file = file_edit->text().trimmed();
    // The file must be named and must exist when Ok is pressed; whether it is a ZIP or a JSON file
    // is left to the import run.
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        QMessageBox::warning(this, QStringLiteral("文件错误"), QStringLiteral("请选择存在的导入文件"));
        return;
    }
    accept();
}

ImportRequest CreateAndImportDialog::get_params() const
{
    // The text fields are trimmed here as well, so the request carries the same name and path that
    // accept_dialog checked.
    ImportRequest r;
    r.database_name = name_edit->text().trimmed();
    r.zip_file = file_edit->text().trimmed();
    r.clear_config = clear_cfg_cb->isChecked();
    r.clear_ts = clear_ts_cb->isChecked();
    r.batch_size = batch_spin->value();
    r.host = connection_params.host;
    r.port = connection_params.port;
    r.user = connection_params.user;
    r.password = connection_params.password;
    return r;
}
