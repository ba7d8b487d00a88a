#pragma once
// What a table cell shows for each item role, from its value and its column's header text.
#include "cell_value.h"

#include <QVariant>

namespace display_rules {

// The header text up to its first line break.
QString column_name(const QString& header);
// The text after the first "\n[" up to the next one, trailing "]" removed; "" without "\n[".
QString header_type(const QString& header);
// A text that, without its "." and "-", is non-empty and made of digit characters only.
bool is_numeric_looking(const QString& text);

// The answer of the table model for one existing cell; a missing cell is passed as "".
QVariant cell_data(const CellValue& value, const QString& header, int role);

}  // namespace display_rules
