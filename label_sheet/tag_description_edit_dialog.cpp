/*
 * Implements the modal editor of one tag's JSON description. The constructor turns an empty source
 * into an empty record, builds the form, then load_current_data writes the description into the
 * text editor, indented. The quick buttons call add_field, which reparses the text and rewrites
 * it. save closes only when the text is blank or valid JSON; the caller then reads the result with
 * get_description_data, which parses again and insists on an object.
 */
#include "tag_description_edit_dialog.h"

#include "base_kit/console.h"
#include "base_kit/errors.h"
#include "base_kit/json_text.h"

#include <QFont>

#include <algorithm>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

const char* const save_style = R"(
QPushButton {
    background-color: #27ae60; color: white; border: none;
    padding: 8px 20px; border-radius: 4px; font-weight: bold;
}
QPushButton:hover { background-color: #229954; }
)";

const char* const cancel_style = R"(
QPushButton {
    background-color: #e74c3c; color: white; border: none;
    padding: 8px 20px; border-radius: 4px; font-weight: bold;
}
QPushButton:hover { background-color: #c0392b; }
)";

// Counts as empty: no value, an empty text, JSON null, or an object with no members. An empty
// array is not empty here.
bool is_empty_source(const DescriptionSource& source)
{
    if (std::holds_alternative<std::monostate>(source))
        return true;
    if (const auto* text = std::get_if<QString>(&source))
        return text->isEmpty();
    const auto& record = std::get<nlohmann::ordered_json>(source);
    return record.is_null() || (record.is_object() && record.empty());
}

// Names a JSON kind for error messages. Kinds without a case share the default label, and both
// callers pass only values already known not to be objects.
const char* kind_name(const nlohmann::ordered_json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::array: return "数组 (array)";
    case nlohmann::json::value_t::string: return "字符串 (string)";
    case nlohmann::json::value_t::boolean: return "布尔值 (boolean)";
    case nlohmann::json::value_t::number_float: return "浮点数 (float)";
    default: return "整数 (integer)";
    }
}

// Parses with base_kit::json_loads; callers catch its base_kit::ValueError for text that is not
// JSON.
nlohmann::ordered_json parse(const QString& text)
{
    return base_kit::json_loads(text.toStdString());
}

// True for JSON text; otherwise warns over parent and answers false.
bool is_json_or_warn(QWidget* parent, const QString& text)
{
    // The parsed value is discarded; only whether parsing succeeded matters.
    try {
        parse(text);
        return true;
    } catch (const base_kit::ValueError& failure) {
        QMessageBox::warning(parent, QStringLiteral("验证结果"),
                             QStringLiteral("❌ JSON格式错误:\n") + QString::fromUtf8(failure.what()));
        return false;
    }
}

}  // namespace

QString indented_json(const nlohmann::ordered_json& value)
{
    base_kit::JsonStyle style;
    style.indent = 2;
    return QString::fromStdString(base_kit::json_dumps(value, style));
}

// The initializer tests the source before moving it, so a none or empty source is stored as an
// empty record and current_description() never holds monostate.
TagDescriptionEditDialog::TagDescriptionEditDialog(qint64 tag_id, QString tag_name,
                                                   DescriptionSource current_description,
                                                   QWidget* parent)
    : QDialog(parent), tag_id_(tag_id), tag_name_(std::move(tag_name)),
      current_description_(is_empty_source(current_description)
                               ? DescriptionSource(nlohmann::ordered_json::object())
                               : std::move(current_description))
{
    // setup_ui must run first, because load_current_data writes into description_edit, which
    // setup_ui creates.
    setup_ui();
    load_current_data();
}

void TagDescriptionEditDialog::setup_ui()
{
    setWindowTitle(QStringLiteral("编辑标签描述 - ") + tag_name_);
    setModal(true);
    resize(600, 500);
    auto* layout = new QVBoxLayout(this);

    auto* info_group = new QGroupBox(QStringLiteral("标签信息"), this);
    auto* info_layout = new QFormLayout(info_group);
    tag_id_label = new QLabel(QString::number(tag_id_), info_group);
    tag_name_label = new QLabel(tag_name_, info_group);
    info_layout->addRow(QStringLiteral("标签ID:"), tag_id_label);
    info_layout->addRow(QStringLiteral("标签名:"), tag_name_label);
    layout->addWidget(info_group);

    auto* desc_group = new QGroupBox(QStringLiteral("描述信息 (JSON格式)"), this);
    auto* desc_layout = new QVBoxLayout(desc_group);
    description_edit = new QTextEdit(desc_group);
    description_edit->setFont(QFont(QStringLiteral("Consolas"), 10));
    // The placeholder example is built as JSON and rendered by indented_json, so it looks like the
    // text the editor will hold.
    nlohmann::ordered_json example = nlohmann::ordered_json::object();
    example["desc"] = "标签描述";
    example["unit"] = "℃";
    example["range"] = "0-100";
    description_edit->setPlaceholderText(QStringLiteral("输入JSON格式的描述信息，例如：\n")
                                         + indented_json(example));
    desc_layout->addWidget(description_edit);

    auto* quick_row = new QHBoxLayout();
    add_desc_btn = new QPushButton(QStringLiteral("添加desc字段"), desc_group);
    add_unit_btn = new QPushButton(QStringLiteral("添加unit字段"), desc_group);
    add_range_btn = new QPushButton(QStringLiteral("添加range字段"), desc_group);
    validate_btn = new QPushButton(QStringLiteral("验证JSON"), desc_group);
    // Each quick button adds its key with an empty text value.
    connect(add_desc_btn, &QPushButton::clicked, this, [this] { add_field("desc", QString()); });
    connect(add_unit_btn, &QPushButton::clicked, this, [this] { add_field("unit", QString()); });
    connect(add_range_btn, &QPushButton::clicked, this, [this] { add_field("range", QString()); });
    connect(validate_btn, &QPushButton::clicked, this, &TagDescriptionEditDialog::validate_json);
    quick_row->addWidget(add_desc_btn);
    quick_row->addWidget(add_unit_btn);
    quick_row->addWidget(add_range_btn);
    quick_row->addStretch();
    quick_row->addWidget(validate_btn);
    desc_layout->addLayout(quick_row);
    layout->addWidget(desc_group);

    auto* button_row = new QHBoxLayout();
    button_row->addStretch();
    save_btn = new QPushButton(QStringLiteral("💾 保存"), this);
    save_btn->setStyleSheet(QString::fromLatin1(save_style));
    cancel_btn = new QPushButton(QStringLiteral("❌ 取消"), this);
    cancel_btn->setStyleSheet(QString::fromLatin1(cancel_style));
    connect(save_btn, &QPushButton::clicked, this, &TagDescriptionEditDialog::save);
    // Cancel rejects directly; only save can accept, and only after checking the text.
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    button_row->addWidget(save_btn);
    button_row->addWidget(cancel_btn);
    layout->addLayout(button_row);
}

void TagDescriptionEditDialog::load_current_data()
{
    try {
        nlohmann::ordered_json value = nlohmann::ordered_json::object();
        // A text source that is not JSON is kept as a record under "desc"; for example, the text
        // abc becomes {"desc": "abc"}.
        if (const auto* text = std::get_if<QString>(&current_description_)) {
            try {
                value = parse(*text);
            } catch (const base_kit::ValueError&) {
                value = nlohmann::ordered_json::object();
                value["desc"] = text->toStdString();
            }
        } else if (const auto* record = std::get_if<nlohmann::ordered_json>(&current_description_)) {
            value = *record;
        }
        description_edit->setPlainText(indented_json(value));
    } catch (const std::exception& failure) {
        base_kit::console_line(std::string("加载描述数据失败: ") + failure.what());
        nlohmann::ordered_json fallback = nlohmann::ordered_json::object();
        fallback["desc"] = "";
        description_edit->setPlainText(indented_json(fallback));
    }
}

void TagDescriptionEditDialog::add_field(const QString& field_name, const QString& default_value)
{
    try {
        const QString text = description_edit->toPlainText().trimmed();
        nlohmann::ordered_json value = nlohmann::ordered_json::object();
        // Blank or unparsable text starts over from an empty record, so pressing a quick button on
        // broken text replaces that text.
        if (!text.isEmpty()) {
            try {
                value = parse(text);
            } catch (const base_kit::ValueError&) {
                value = nlohmann::ordered_json::object();
            }
        }
        const std::string key = field_name.toStdString();
        // An array holding the key as an element, or a text containing it, has it already.
        const bool present =
            (value.is_object() && value.contains(key))
            || (value.is_array() && std::find(value.begin(), value.end(), key) != value.end())
            || (value.is_string() && value.get_ref<const std::string&>().find(key) != std::string::npos);
        // A value lacking the key must be an object to take it. For example, [1,2] with "unit"
        // warns with the array label, while ["unit"] is left as it is and only reindented.
        if (!present) {
            if (!value.is_object())
                throw base_kit::TypeError(std::string("描述不是JSON对象，不能添加字段 (")
                                          + kind_name(value) + ")");
            // ordered_json appends a new key at the end, keeping the existing members in their
            // order.
            value[key] = default_value.toStdString();
        }
        // The editor is rewritten even when the key was already present, so the text is reindented
        // either way.
        description_edit->setPlainText(indented_json(value));
    } catch (const std::exception& failure) {
        QMessageBox::warning(this, QStringLiteral("错误"),
                             QStringLiteral("添加字段失败: ") + QString::fromUtf8(failure.what()));
    }
}

void TagDescriptionEditDialog::validate_json()
{
    const QString text = description_edit->toPlainText().trimmed();
    // Blank text is reported separately, since save and get_description_data both accept it as an
    // empty record.
    if (text.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("验证结果"), QStringLiteral("JSON为空"));
        return;
    }
    if (is_json_or_warn(this, text))
        QMessageBox::information(this, QStringLiteral("验证结果"), QStringLiteral("✅ JSON格式正确"));
}

void TagDescriptionEditDialog::save()
{
    const QString text = description_edit->toPlainText().trimmed();
    // Closing would lose the edit: the text lives only in this editor.
    if (!text.isEmpty() && !is_json_or_warn(this, text))
        return;
    accept();
}

std::optional<nlohmann::ordered_json> TagDescriptionEditDialog::get_description_data() const
{
    const QString text = description_edit->toPlainText().trimmed();
    // Blank text gives an empty record, which update_tag_description accepts as an object.
    if (text.isEmpty())
        return nlohmann::ordered_json::object();
    nlohmann::ordered_json value;
    try {
        value = parse(text);
    } catch (const base_kit::ValueError& failure) {
        // The parser's message is rethrown with a prefix, so edit_tag_description can show it as
        // the whole message.
        throw base_kit::ValueError(std::string("JSON格式错误: ") + failure.what());
    }
    // The literal null returns nullopt, which update_tag_description then refuses.
    if (value.is_null())
        return std::nullopt;
    if (!value.is_object())
        throw base_kit::TypeError(std::string("描述必须是JSON对象 (object)，实际是") + kind_name(value));
    return value;
}
