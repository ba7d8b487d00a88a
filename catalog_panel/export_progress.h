#pragma once
#include "export_dialog.h"
#include "json_metatype.h"

#include <QDialog>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

// Follows one export run; fed only through its four signals.
class ExportProgressDialog : public QDialog {
    Q_OBJECT
public:
    ExportProgressDialog(const QString& database_name, const ExportRequest& params, QWidget* parent = nullptr);

    // The bar's value after chunk completed of total: 5 plus the share of 90.
    static int chunk_bar_value(long long completed, long long total);

    QString database_name;
    ExportRequest params;
    long long total_chunks = 0;
    long long completed_chunks = 0;
    std::optional<nlohmann::ordered_json> result;

    QLabel* summary_label = nullptr;
    QProgressBar* progress = nullptr;
    QTextEdit* detail = nullptr;
    QPushButton* close_btn = nullptr;

signals:
    void progress_signal(const nlohmann::ordered_json& info);
    void finished_signal(const nlohmann::ordered_json& result);
    void error_signal(const QString& message);
    void append_signal(const QString& text);

public slots:
    void append(const QString& text);
    void on_progress(const nlohmann::ordered_json& info);
    void on_finished(const nlohmann::ordered_json& result);
    void on_error(const QString& message);
};

namespace catalog_panel {
// A record value as a log line shows it: texts bare, none as "None".
QString value_text(const nlohmann::ordered_json* value);
}  // namespace catalog_panel
