/*
 * Answers each item role for one cell from the value's kind and from its column header. The header
 * may carry the column name on its first line and a type on a following line that starts with "[".
 * cell_data dispatches by role to helpers that share is_null, is_json_like and is_number, so a
 * None and the text "[null]" are treated alike in every role. Display text is shortened in code
 * points, while tool tips show the full text or pretty-printed JSON.
 */
#include "display_rules.h"

#include "base_kit/json_text.h"
#include "base_kit/py_text.h"

#include <QColor>

namespace display_rules {
namespace {

// The text shown for nulls; a text cell already holding exactly this is also treated as null.
const QString null_text = QStringLiteral("[null]");

bool is_null(const CellValue& value)
{
    const QString* text = value.text();
    return value.is_none() || (text && *text == null_text);
}

bool is_json_like(const CellValue& value)
{
    const QString* text = value.text();
    // Only the first character is checked, so "[abc" counts as JSON-like; tool_tip then falls back
    // to the raw text when parsing fails.
    return text && !text->isEmpty() && (text->front() == u'{' || text->front() == u'[');
}

bool is_number(const CellValue& value)
{
    const auto kind = value.kind();
    // Booleans count as numbers here, so they are coloured and right-aligned like them.
    return kind == CellValue::Kind::Integer || kind == CellValue::Kind::Float
        || kind == CellValue::Kind::Boolean;
}

// Cuts in code points so that a character beyond the BMP is never split.
QString shortened(const QString& text, int limit)
{
    // Example: a text of 120 code points with limit 100 becomes its first 100 code points plus
    // "...". A text of exactly 100 is kept whole.
    if (base_kit::code_point_count(text) <= limit)
        return text;
    return base_kit::first_code_points(text, limit) + QStringLiteral("...");
}

QVariant display_text(const CellValue& value)
{
    // The null check comes first, so a None never reaches plain_text here.
    if (is_null(value))
        return null_text;
    switch (value.kind()) {
    // Unlike plain_text, date-times drop their microseconds here and booleans are lower case.
    case CellValue::Kind::DateTime:
        return QString::fromStdString(value.date_time().strftime("%Y-%m-%d %H:%M:%S"));
    case CellValue::Kind::Float:
        return QString::fromStdString(base_kit::format_g(value.real(), 6));
    case CellValue::Kind::Boolean:
        return value.boolean() ? QStringLiteral("true") : QStringLiteral("false");
    case CellValue::Kind::Text:
        // JSON-like texts are cut at 80 code points, other texts at 100.
        return shortened(*value.text(), is_json_like(value) ? 80 : 100);
    default:
        return plain_text(value);
    }
}

QVariant foreground(const CellValue& value, const QString& header)
{
    // The order decides the colour. Null grey wins, then an "_id" column name (blue) over any type
    // or value, then ltree, then types containing "enum" in any case, then JSON-like text, then
    // numbers. An empty QVariant leaves the view's default.
    if (is_null(value))
        return QColor(128, 128, 128);
    if (column_name(header).endsWith(QStringLiteral("_id")))
        return QColor(0, 100, 200);
    const QString type = header_type(header);
    if (type == QStringLiteral("ltree"))
        return QColor(255, 140, 0);
    if (type.toLower().contains(QStringLiteral("enum")))
        return QColor(138, 43, 226);
    if (is_json_like(value))
        return QColor(0, 120, 0);
    if (is_number(value))
        return QColor(128, 0, 128);
    return {};
}

QVariant tool_tip(const CellValue& value, const QString& header)
{
    if (is_null(value))
        return header + QStringLiteral("\n值: NULL");
    const QString* text = value.text();
    // text is non-null here because is_json_like requires a text cell.
    if (is_json_like(value)) {
        try {
            const auto document = base_kit::json_loads(text->toStdString());
            base_kit::JsonStyle style;
            style.indent = 2;
            return header + QStringLiteral("\nJSON内容:\n")
                + QString::fromStdString(base_kit::json_dumps(document, style));
        } catch (const std::exception&) {
            return header + QStringLiteral("\n内容:\n") + *text;
        }
    }
    // Texts longer than 50 code points are shown under a full-content label; shorter texts and
    // non-texts go through plain_text.
    if (text && base_kit::code_point_count(*text) > 50)
        return header + QStringLiteral("\n完整内容:\n") + *text;
    return header + QStringLiteral("\n值: ") + plain_text(value);
}

QVariant alignment(const CellValue& value)
{
    const QString* text = value.text();
    // Texts such as "12.5" or "-3" are right-aligned like real numbers.
    const bool right = is_number(value) || (text && is_numeric_looking(*text));
    return int((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
}

}  // namespace

QString column_name(const QString& header)
{
    const int cut = header.indexOf(u'\n');
    // Without a line break the whole header is the name.
    return cut < 0 ? header : header.left(cut);
}

QString header_type(const QString& header)
{
    const QString marker = QStringLiteral("\n[");
    const int start = header.indexOf(marker);
    if (start < 0)
        return {};
    const int from = start + marker.size();
    const int end = header.indexOf(marker, from);
    // Example: "price\n[numeric]" yields "numeric]" and then "numeric". The loop strips every
    // trailing "]", so "a\n[int[]]" yields "int[".
    QString type = header.mid(from, end < 0 ? -1 : end - from);
    while (type.endsWith(u']'))
        type.chop(1);
    return type;
}

bool is_numeric_looking(const QString& text)
{
    bool any = false;
    // "." and "-" are skipped wherever they occur, so "1-2.3." passes. "" and "." fail because no
    // digit ever sets any. Any character with a Unicode digit value counts as a digit.
    for (const uint code_point : text.toUcs4()) {
        if (code_point == '.' || code_point == '-')
            continue;
        if (QChar::digitValue(code_point) < 0)
            return false;
        any = true;
    }
    return any;
}

QVariant cell_data(const CellValue& value, const QString& header, int role)
{
    switch (role) {
    case Qt::DisplayRole:
        return display_text(value);
    case Qt::ForegroundRole:
        return foreground(value, header);
    case Qt::BackgroundRole:
        // Only null cells get a background of their own; others use the view's colours.
        return is_null(value) ? QVariant(QColor(250, 250, 250)) : QVariant();
    case Qt::ToolTipRole:
        return tool_tip(value, header);
    case Qt::TextAlignmentRole:
        return alignment(value);
    default:
        return {};
    }
}

}  // namespace display_rules
