#pragma once
// The read-only log and the "关闭" button that both progress windows end with.
class QDialog;
class QProgressBar;
class QPushButton;
class QString;
class QTextEdit;
class QVBoxLayout;

struct ProgressLogParts {
    QTextEdit* detail;
    QPushButton* close_btn;
};

// The button starts disabled and closes (hides) the window.
ProgressLogParts add_progress_log(QDialog* window, QVBoxLayout* layout);

// Appends one paragraph to the log as plain text, scrolled into view:
// QTextEdit::append would read a text that looks like HTML as markup.
void append_log_line(QTextEdit* log, const QString& text);

// The bar of a run that failed says so with text and stays where the run got
// to (empty for a bar that only showed activity): never full, as on success.
void show_failure(QProgressBar* bar, const QString& text);
