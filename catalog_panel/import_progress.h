/*
 * Declares the progress window for one create-from-package run: the request it shows, its widgets,
 * the three signals a worker raises into it and the slots the constructor ties them to. _end_run
 * is the finishing step for the completed stage.
 */
#pragma once
#include "import_dialog.h"
#include "json_metatype.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

// Follows one create-from-package run; fed only through its three signals.
class ImportProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit ImportProgressDialog(const ImportRequest& params, QWidget* parent = nullptr);

    ImportRequest params;
    QLabel* summary = nullptr;
    QProgressBar* progress = nullptr;
    QTextEdit* detail = nullptr;
    QPushButton* close_btn = nullptr;

signals:
    void append_signal(const QString& text);
    void error_signal(const QString& msg);
    void stage_signal(const nlohmann::ordered_json& info);

public slots:
    void append(const QString& text);
    void on_error(const QString& msg);
    void on_stage(const nlohmann::ordered_json& info);

private:
    void _end_run();
};
