#pragma once
// A form row of a path field with a "浏览..." button beside it, shared by the
// package dialogs.
class QFormLayout;
class QLineEdit;
class QPushButton;
class QString;

// Adds the row under label; the caller connects the returned button.
QPushButton* add_browse_row(QFormLayout* layout, const QString& label, QLineEdit* edit);
