/*
 * Collects and checks the name of a new database before the dialog is accepted. The constructor
 * stores the panel's row texts and builds the form. Every edit of the field reruns validate_input,
 * which enables the create button only when the trimmed name is non-empty, begins with "velk_" in
 * any case, is not already listed, uses only letters, numbers, "_" and "-", and fits the server's
 * byte limit. accept_creation repeats the prefix, duplicate and length tests, each with its own
 * message, before it accepts.
 */
#include "create_database_dialog.h"

#include "connection_marker.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

bool has_prefix(const QString& name)
{
    return catalog_panel::has_managed_prefix(name);
}

// Letters and numbers of any script; "_" and "-" are allowed besides.
bool has_only_name_characters(const QString& name)
{
    // Works on code points rather than QChar units, so a letter outside the basic plane, stored as
    // a surrogate pair, is judged by its own category and not rejected as two surrogates.
    const QVector<uint> points = name.toUcs4();
    for (uint c : points) {
        if (c == '_' || c == '-')
            continue;
        // Any category not listed, such as spaces, punctuation or symbols, ends the test with
        // false; an empty name passes here, so validate_input tests emptiness on its own.
        switch (QChar::category(c)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other:
            break;
        default:
            return false;
        }
    }
    return true;
}

bool fits_server_limit(const QString& name)
{
    // Counts UTF-8 bytes, not characters: "velk_" plus 58 ASCII letters is 63 bytes and passes,
    // while "velk_" plus 20 Chinese characters of 3 bytes each is 65 bytes and fails.
    return name.toUtf8().size() <= CreateDatabaseDialog::MAX_NAME_BYTES;
}

}  // namespace

CreateDatabaseDialog::CreateDatabaseDialog(const QStringList& existing_names, QWidget* parent)
    : QDialog(parent), existing_names(existing_names)
{
    setup_ui();
}

void CreateDatabaseDialog::setup_ui()
{
    setWindowTitle(QStringLiteral("新建VELK数据库"));
    setModal(true);
    resize(400, 150);

    auto* layout = new QFormLayout(this);

    name_edit = new QLineEdit;
    name_edit->setPlaceholderText(QStringLiteral("请输入数据库名称（必须以velk_开头）"));
    connect(name_edit, &QLineEdit::textChanged, this, &CreateDatabaseDialog::validate_input);
    layout->addRow(QStringLiteral("数据库名称:"), name_edit);

    hint_label = new QLabel(QStringLiteral("提示：数据库名称必须以'velk_'开头，且不能与现有数据库重名"));
    hint_label->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    hint_label->setWordWrap(true);
    layout->addRow(hint_label);

    button_box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    button_box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("创建"));
    button_box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(button_box, &QDialogButtonBox::accepted, this, &CreateDatabaseDialog::accept_creation);
    connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addRow(button_box);

    // The field starts empty, and textChanged does not fire until the first edit, so the button
    // has to be disabled here by hand.
    button_box->button(QDialogButtonBox::Ok)->setEnabled(false);
}

QString CreateDatabaseDialog::get_database_name() const
{
    // Every check, message and caller sees this trimmed text, so " velk_a " is treated as
    // "velk_a".
    return name_edit->text().trimmed();
}

bool CreateDatabaseDialog::_name_exists(const QString& name) const
{
    // After one leading marker is stripped, the comparison is exact and case-sensitive, so
    // "VELK_A" does not count as a duplicate of a listed "velk_a".
    return catalog_panel::is_listed(existing_names, name);
}

void CreateDatabaseDialog::validate_input()
{
    const QString name = get_database_name();
    const bool ok = !name.isEmpty() && has_prefix(name) && !_name_exists(name)
        && has_only_name_characters(name) && fits_server_limit(name);
    button_box->button(QDialogButtonBox::Ok)->setEnabled(ok);
}

void CreateDatabaseDialog::accept_creation()
{
    const QString name = get_database_name();
    // The character and emptiness tests are not repeated here; only validate_input applies them,
    // through the button's enabled state.
    if (!has_prefix(name)) {
        QMessageBox::warning(this, QStringLiteral("输入错误"), QStringLiteral("数据库名称必须以'velk_'开头"));
        return;
    }
    if (_name_exists(name)) {
        QMessageBox::warning(this, QStringLiteral("名称重复"),
                             QStringLiteral("数据库'") + name + QStringLiteral("'已存在，请使用其他名称"));
        return;
    }
    if (!fits_server_limit(name)) {
        QMessageBox::warning(this, QStringLiteral("输入错误"),
                             QStringLiteral("数据库名称不能超过%1个字节（UTF-8编码）").arg(MAX_NAME_BYTES));
        return;
    }
    accept();
}
