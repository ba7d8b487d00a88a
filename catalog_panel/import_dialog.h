#pragma once
#include "conn_kit/records.h"

#include <QDialog>
#include <QStringList>

#include <optional>
#include <string>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QSpinBox;

// What the create-from-package dialog hands to its run.
struct ImportRequest {
    QString database_name;
    QString zip_file;
    bool clear_config = false;
    bool clear_ts = false;
    int batch_size = 50000;
    std::string host;
    int port = 22400;
    std::string user;
    std::string password;
};

// Asks for a new database's name and the package to fill it from.
class CreateAndImportDialog : public QDialog {
    Q_OBJECT
public:
    // existing_names: the panel's row texts; a leading connection marker is ignored.
    CreateAndImportDialog(const QStringList& existing_names, const std::optional<ConnectionParams>& connection_params,
                          QWidget* parent = nullptr);

    void setup_ui();
    // Reads the fields afresh; checks nothing.
    ImportRequest get_params() const;

    QStringList existing_names;
    // Absent parameters take ConnectionParams' defaults.
    ConnectionParams connection_params;
    QLineEdit* name_edit = nullptr;
    QLineEdit* file_edit = nullptr;
    QCheckBox* clear_cfg_cb = nullptr;
    QCheckBox* clear_ts_cb = nullptr;
    QSpinBox* batch_spin = nullptr;
    QDialogButtonBox* button_box = nullptr;

public slots:
    void browse_file();
    void accept_dialog();
};
