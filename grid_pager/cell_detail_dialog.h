#pragma once
// Read-only window with the whole text form of one table cell.
#include "cell_value.h"

#include <QDialog>

class QTextEdit;

class CellDetailDialog : public QDialog {
    Q_OBJECT
public:
    CellDetailDialog(const QString& title, const CellValue& content, QWidget* parent = nullptr);

    QTextEdit* text_edit = nullptr;

public slots:
    void copy_content();
};
