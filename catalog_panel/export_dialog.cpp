/*
 * Builds the export form and turns its fields into an ExportRequest. setup_ui fills the window
 * with the past seven days up to now. validate_and_accept lets the dialog close with OK only when
 * the end is later than the start. get_params then reads the fields afresh, puts in the default
 * folder when none is given and cleans the optional name through _sanitize_name. datetime_text
 * formats a time for the progress window's summary.
 */
#include "export_dialog.h"

#include "browse_row.h"

#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

namespace catalog_panel {

QString datetime_text(const QDateTime& value)
{
    // Qt keeps only milliseconds; multiplying by 1000 and padding to six digits writes them as
    // microseconds, so 250 ms gives ".250000" and 5 ms gives ".005000".
    QString text = value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const int ms = value.time().msec();
    if (ms != 0)
        text += QStringLiteral(".%1").arg(ms * 1000, 6, 10, QLatin1Char('0'));
    return text;
}

}  // namespace catalog_panel

ExportDatabaseDialog::ExportDatabaseDialog(const QString& database_name, QWidget* parent)
    : QDialog(parent), database_name(database_name)
{
    setup_ui();
}

void ExportDatabaseDialog::setup_ui()
{
    setWindowTitle(QStringLiteral("导出数据库 - ") + database_name);
    resize(480, 260);

    const QDateTime now = QDateTime::currentDateTime();
    // The start is the same time of day seven days earlier, so the default window is one week.
    start_edit = new QDateTimeEdit(QDateTime(now.date().addDays(-7), now.time()));
    start_edit->setCalendarPopup(true);
    end_edit = new QDateTimeEdit(now);
    end_edit->setCalendarPopup(true);

    auto* layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("开始时间:"), start_edit);
    layout->addRow(QStringLiteral("结束时间:"), end_edit);

    output_edit = new QLineEdit;
    output_edit->setPlaceholderText(QStringLiteral("选择输出目录 (默认: velk_complete_exports)"));
    // The button returned by add_browse_row opens the folder picker.
    connect(add_browse_row(layout, QStringLiteral("输出目录:"), output_edit), &QPushButton::clicked, this,
            &ExportDatabaseDialog::browse_dir);

    name_edit = new QLineEdit;
    name_edit->setPlaceholderText(QStringLiteral("可选: 自定义导出文件名前缀"));
    layout->addRow(QStringLiteral("导出名称:"), name_edit);

    info_label = new QLabel(QStringLiteral("提示: 数据将导出为ZIP文件, 包含配置与tsdata分chunk的NPZ文件。"));
    info_label->setWordWrap(true);
    layout->addRow(info_label);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("导出"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportDatabaseDialog::validate_and_accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addRow(buttons);
}

void ExportDatabaseDialog::browse_dir()
{
    const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("选择输出目录"));
    // A cancelled picker returns an empty string, which leaves the field unchanged.
    if (!dir.isEmpty())
        output_edit->setText(dir);
}

void ExportDatabaseDialog::validate_and_accept()
{
    // Equal times are refused as well, so an empty window cannot be accepted.
    if (end_edit->dateTime() <= start_edit->dateTime()) {
        QMessageBox::warning(this, QStringLiteral("时间范围错误"), QStringLiteral("结束时间必须晚于开始时间"));
        return;
    }
    accept();
}

ExportRequest ExportDatabaseDialog::get_params() const
{
    ExportRequest request;
    request.output_dir = output_edit->text().trimmed();
    // An empty field means the relative folder named in the placeholder.
    if (request.output_dir.isEmpty())
        request.output_dir = QStringLiteral("velk_complete_exports");
    const QString name = name_edit->text().trimmed();
    if (!name.isEmpty())
        request.export_name = _sanitize_name(name);
    request.start = start_edit->dateTime();
    request.end = end_edit->dateTime();
    return request;
}

std::optional<QString> ExportDatabaseDialog::_sanitize_name(const QString& name)
{
    static const QRegularExpression controls(QStringLiteral("[\\r\\n\\t]"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    // Each of these characters, quotes and the pipe included, becomes "_".
    static const QRegularExpression forbidden(QStringLiteral("[<>:\\\\/*?\"'|]"));
    static const QRegularExpression underscores(QStringLiteral("_{2,}"));
    // Worked through the steps: " a  b/c? " becomes "_a_b/c?_", then "_a_b_c__", then "_a_b_c_",
    // and after the edges go, "a_b_c".
    static const QRegularExpression edges(QStringLiteral("^_+|_+$"));
    QString text = name;
    text.replace(controls, QStringLiteral("_"));
    text.replace(spaces, QStringLiteral("_"));
    text.replace(forbidden, QStringLiteral("_"));
    text.replace(underscores, QStringLiteral("_"));
    text.remove(edges);
    // Example: "___" collapses to "_", which the edge rule removes, so nullopt is returned.
    if (text.isEmpty())
        return std::nullopt;
    return text;
}
