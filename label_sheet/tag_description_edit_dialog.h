#pragma once
// The modal editor of one tag's JSON description.
#include <nlohmann/json.hpp>

#include <QDialog>

#include <optional>
#include <variant>

class QLabel;
class QPushButton;
class QTextEdit;

// A description as handed to the editor: none, a JSON text or a keyed record.
using DescriptionSource = std::variant<std::monostate, QString, nlohmann::ordered_json>;

// JSON with two-space indentation, members in order, non-ASCII unescaped.
QString indented_json(const nlohmann::ordered_json& value);

class TagDescriptionEditDialog : public QDialog {
    Q_OBJECT
public:
    TagDescriptionEditDialog(qint64 tag_id, QString tag_name,
                             DescriptionSource current_description = {},
                             QWidget* parent = nullptr);

    // The editor's text as a keyed record: blank text gives an empty record, the
    // literal null gives nullopt. Throws base_kit::ValueError "JSON格式错误: ..." for
    // text that is not JSON, base_kit::TypeError for any other kind of value.
    std::optional<nlohmann::ordered_json> get_description_data() const;

    // Adds the member at the end unless present; the editor is rewritten indented.
    void add_field(const QString& field_name, const QString& default_value);

    qint64 tag_id() const { return tag_id_; }
    const QString& tag_name() const { return tag_name_; }
    // A non-empty text or record as handed in; otherwise an empty record.
    const DescriptionSource& current_description() const { return current_description_; }

    QLabel* tag_id_label = nullptr;
    QLabel* tag_name_label = nullptr;
    QTextEdit* description_edit = nullptr;
    QPushButton* add_desc_btn = nullptr;
    QPushButton* add_unit_btn = nullptr;
    QPushButton* add_range_btn = nullptr;
    QPushButton* validate_btn = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

public slots:
    void validate_json();

private:
    void setup_ui();
    void load_current_data();
    // Accepts unless the text is not JSON; then warns and keeps the text open.
    void save();

    qint64 tag_id_;
    QString tag_name_;
    DescriptionSource current_description_;
};
