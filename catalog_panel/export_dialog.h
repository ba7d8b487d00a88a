#pragma once
#include <QDateTime>
#include <QDialog>
#include <QString>

#include <optional>

class QDateTimeEdit;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

// What the export dialog hands to the export run; times are local wall-clock.
struct ExportRequest {
    QDateTime start;
    QDateTime end;
    QString output_dir;
    std::optional<QString> export_name;
};

// Asks for the time window, output folder and package name of one export.
class ExportDatabaseDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExportDatabaseDialog(const QString& database_name, QWidget* parent = nullptr);

    void setup_ui();
    // Reads the fields afresh; tests nothing.
    ExportRequest get_params() const;
    // A name safe as a file name, or none when nothing is left.
    static std::optional<QString> _sanitize_name(const QString& name);

    QString database_name;
    QDateTimeEdit* start_edit = nullptr;
    QDateTimeEdit* end_edit = nullptr;
    QLineEdit* output_edit = nullptr;
    QLineEdit* name_edit = nullptr;
    QLabel* info_label = nullptr;
    QDialogButtonBox* buttons = nullptr;

public slots:
    void browse_dir();
    void validate_and_accept();
};

namespace catalog_panel {
// "2024-03-01 14:05:09", with ".ffffff" only when there is a fraction of a second.
QString datetime_text(const QDateTime& value);
}  // namespace catalog_panel
