#include "browse_row.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

QPushButton* add_browse_row(QFormLayout* layout, const QString& label, QLineEdit* edit)
{
    auto* row = new QWidget;
    auto* row_layout = new QHBoxLayout(row);
    // Without margins the field lines up with the fields of the other rows.
    row_layout->setContentsMargins(0, 0, 0, 0);
    auto* browse = new QPushButton(QStringLiteral("浏览..."));
    row_layout->addWidget(edit);
    row_layout->addWidget(browse);
    layout->addRow(label, row);
    return browse;
}
