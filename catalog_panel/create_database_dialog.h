#pragma once
#include <QDialog>
#include <QStringList>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

// Asks for the name of a new managed database; touches no database.
class CreateDatabaseDialog : public QDialog {
    Q_OBJECT
public:
    // existing_names: the panel's row texts; a leading connection marker is ignored.
    explicit CreateDatabaseDialog(const QStringList& existing_names, QWidget* parent = nullptr);

    void setup_ui();
    // The field's text without surrounding white space.
    QString get_database_name() const;

    QStringList existing_names;
    QLineEdit* name_edit = nullptr;
    QLabel* hint_label = nullptr;
    QDialogButtonBox* button_box = nullptr;

    // The server keeps at most this many bytes of a name and silently cuts longer ones.
    static constexpr int MAX_NAME_BYTES = 63;

public slots:
    void validate_input();
    void accept_creation();

private:
    bool _name_exists(const QString& name) const;
};
