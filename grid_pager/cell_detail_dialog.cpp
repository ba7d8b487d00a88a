/*
 * Shows one cell's full plain_text in a read-only monospaced box. Ok and Cancel both just close
 * the dialog, and the extra copy button puts the box's text on the clipboard.
 */
#include "cell_detail_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

CellDetailDialog::CellDetailDialog(const QString& title, const CellValue& content, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    setModal(true);
    resize(600, 400);
    auto* layout = new QVBoxLayout(this);

    text_edit = new QTextEdit();
    text_edit->setPlainText(plain_text(content));
    text_edit->setReadOnly(true);
    text_edit->setFont(QFont(QStringLiteral("Consolas"), 10));
    layout->addWidget(text_edit);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // ActionRole keeps this button from emitting accepted or rejected, so copying leaves the
    // dialog open.
    QPushButton* copy_button = buttons->addButton(QStringLiteral("复制"), QDialogButtonBox::ActionRole);
    connect(copy_button, &QPushButton::clicked, this, &CellDetailDialog::copy_content);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CellDetailDialog::copy_content()
{
    QApplication::clipboard()->setText(text_edit->toPlainText());
}
