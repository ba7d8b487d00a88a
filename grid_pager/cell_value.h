#pragma once
// One cell of a paginated table and the rows that hold such cells.
#include <QMetaType>
#include <QString>
#include <QVector>

#include "base_kit/date_time.h"

#include <variant>

class CellValue {
public:
    enum class Kind { None, Text, Integer, Float, Boolean, DateTime };

    CellValue() = default;
    CellValue(const QString& text) : value_(text) {}
    CellValue(QString&& text) : value_(std::move(text)) {}
    CellValue(const char* utf8) : value_(QString::fromUtf8(utf8)) {}
    CellValue(int number) : value_(qint64(number)) {}
    CellValue(qint64 number) : value_(number) {}
    CellValue(double number) : value_(number) {}
    CellValue(bool flag) : value_(flag) {}
    CellValue(const base_kit::DateTime& when) : value_(when) {}

    Kind kind() const { return Kind(value_.index()); }
    bool is_none() const { return kind() == Kind::None; }
    // nullptr unless the cell holds a text.
    const QString* text() const { return std::get_if<QString>(&value_); }
    qint64 integer() const { return std::get<qint64>(value_); }
    double real() const { return std::get<double>(value_); }
    bool boolean() const { return std::get<bool>(value_); }
    const base_kit::DateTime& date_time() const { return std::get<base_kit::DateTime>(value_); }

    bool operator==(const CellValue& other) const { return value_ == other.value_; }
    bool operator!=(const CellValue& other) const { return !(*this == other); }

private:
    std::variant<std::monostate, QString, qint64, double, bool, base_kit::DateTime> value_;
};

// Rows are implicitly shared: handing them on or slicing a page copies handles, not cells.
using TableRow = QVector<CellValue>;
using TableRows = QVector<TableRow>;

// The untruncated text form used by copying, the cell detail window and tool tips:
// None, True/False, integers in decimal, floats as their shortest round-trip text,
// date-times with their microseconds when these are not zero.
QString plain_text(const CellValue& value);

Q_DECLARE_METATYPE(CellValue)
Q_DECLARE_METATYPE(TableRow)
