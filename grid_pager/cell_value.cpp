/*
 * Picks a cell's text form by switching on its kind, mapping each stored alternative to one
 * string.
 */
#include "cell_value.h"

#include "base_kit/py_text.h"

QString plain_text(const CellValue& value)
{
    switch (value.kind()) {
    case CellValue::Kind::None:
        return QString::fromLatin1(base_kit::py_none);
    case CellValue::Kind::Text:
        return *value.text();
    case CellValue::Kind::Integer:
        return QString::number(value.integer());
    case CellValue::Kind::Float:
        return QString::fromStdString(base_kit::float_repr(value.real()));
    case CellValue::Kind::Boolean:
        return QString::fromLatin1(base_kit::py_bool(value.boolean()));
    case CellValue::Kind::DateTime: {
        const auto& when = value.date_time();
        // The fraction is printed only when microseconds are non-zero, so a whole-second time has
        // none.
        const bool fraction = when.civil().microsecond != 0;
        return QString::fromStdString(when.strftime(fraction ? "%Y-%m-%d %H:%M:%S.%f" : "%Y-%m-%d %H:%M:%S"));
    }
    }
    return {};
}
