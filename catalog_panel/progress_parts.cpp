/*
 * Shared pieces for progress windows: building the log and close button, appending log lines and
 * marking a bar as failed.
 */
#include "progress_parts.h"

#include <QDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

ProgressLogParts add_progress_log(QDialog* window, QVBoxLayout* layout)
{
    auto* detail = new QTextEdit;
    detail->setReadOnly(true);
    layout->addWidget(detail);
    auto* close_btn = new QPushButton(QStringLiteral("关闭"));
    close_btn->setEnabled(false);
    QObject::connect(close_btn, &QPushButton::clicked, window, &QDialog::close);
    layout->addWidget(close_btn);
    return {detail, close_btn};
}

void append_log_line(QTextEdit* log, const QString& text)
{
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    // A paragraph break is added only between lines, so the first line does not start after an
    // empty one.
    if (!log->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text);
    log->ensureCursorVisible();
}

void show_failure(QProgressBar* bar, const QString& text)
{
    // Equal bounds mean an activity bar, which shows no text. Giving it a range lets the failure
    // text appear with the bar empty.
    if (bar->maximum() == bar->minimum())
        bar->setRange(0, 100);
    // A value below the minimum means no value was set; moving it to the minimum shows an empty
    // bar.
    if (bar->value() < bar->minimum())
        bar->setValue(bar->minimum());
    bar->setFormat(text);
    bar->setTextVisible(true);
}
