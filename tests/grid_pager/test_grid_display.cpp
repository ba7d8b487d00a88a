// Display rules of the table model, its header answers and its three kinds of update.
#include "table_model.h"

#include <QColor>
#include <QFont>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Headers carry the column name, then a newline, then the type. This name ends in _id, which the
// colour rows below expect to turn blue. Rows using the plain header expect no column colour.
const QString id_header = QStringLiteral("tag_id\n[PK] integer");
const QString plain_header = QStringLiteral("tag_name\ntext");

// Joins piece to itself the given number of times. A count of zero gives an empty text, which the
// alignment rows rely on for the "" case.
QString repeated(const QString& piece, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// The foreground and background roles are expected as a QColor inside a QVariant, so this wraps
// one for the comparisons.
QVariant colour(int r, int g, int b) { return QColor(r, g, b); }
// The alignment role is compared as a plain int: the horizontal flag always comes with vertical
// centring. For example, AlignLeft becomes AlignLeft | AlignVCenter.
QVariant aligned(Qt::Alignment horizontal) { return int(horizontal | Qt::AlignVCenter); }

// One cell in a one-column model, so that the rules run the way the view asks them.
QVariant ask(const CellValue& value, const QString& header, int role)
{
    // A fresh model for each query keeps rows from sharing state. It also makes index(0, 0) the
    // only valid cell.
    TableModel model({TableRow{value}}, {header});
    return model.data(model.index(0, 0), role);
}

}  // namespace

// A table-driven check of every display rule through rules_data and rules. The other slots cover
// cells outside the model, header answers and the update signals.
class TestGridDisplay : public QObject {
    Q_OBJECT
private slots:
    // Each row is one query: a cell value, the header of its column, a role, and the exact
    // QVariant the model must answer. An invalid QVariant means the role is left to the view.
    void rules_data()
    {
        QTest::addColumn<CellValue>("value");
        QTest::addColumn<QString>("header");
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("expected");
        // Short role names keep each row on one line.
        const int D = Qt::DisplayRole, F = Qt::ForegroundRole, B = Qt::BackgroundRole,
                  T = Qt::ToolTipRole, A = Qt::TextAlignmentRole;
        const QString h = plain_header;
        const double inf = std::numeric_limits<double>::infinity();

        // Numbers: six significant digits on screen, full text in the tool tip.
        QTest::newRow("float 57.23") << CellValue(57.23) << h << D << QVariant("57.23");
        // The expected texts follow printf %g with six significant digits. 100.0 drops its zeros.
        // 2.5e6 has more than six integer digits and so switches to an exponent. 1000001 rounds to
        // 1e+06. 0.00001 has an exponent below -4.
        QTest::newRow("float whole") << CellValue(100.0) << h << D << QVariant("100");
        QTest::newRow("float 2.5e6") << CellValue(2.5e6) << h << D << QVariant("2.5e+06");
        QTest::newRow("float million and one") << CellValue(1000001.0) << h << D << QVariant("1e+06");
        QTest::newRow("float small") << CellValue(0.00001) << h << D << QVariant("1e-05");
        QTest::newRow("float pi") << CellValue(3.141592653589793) << h << D << QVariant("3.14159");
        QTest::newRow("float inf") << CellValue(inf) << h << D << QVariant("inf");
        QTest::newRow("float nan") << CellValue(std::nan("")) << h << D << QVariant("nan");
        // Unlike the screen text, the tool tip keeps the whole value and never uses an exponent:
        // 5.0 keeps its .0 and 2.5e6 becomes 2500000.0.
        QTest::newRow("float tip 5.0") << CellValue(5.0) << h << T << QVariant(h + "\n值: 5.0");
        QTest::newRow("float tip 2.5e6") << CellValue(2.5e6) << h << T << QVariant(h + "\n值: 2500000.0");
        QTest::newRow("integer") << CellValue(-42) << h << D << QVariant("-42");
        // Integer and boolean values are purple whatever their header is. "ID" is not an _id
        // column, so this row isolates the value colour.
        QTest::newRow("integer colour") << CellValue(7) << QString("ID") << F << colour(128, 0, 128);
        QTest::newRow("boolean shown") << CellValue(true) << h << D << QVariant("true");
        QTest::newRow("boolean colour") << CellValue(false) << h << F << colour(128, 0, 128);
        // The tool tip writes booleans as True, while the screen shows true.
        QTest::newRow("boolean tip") << CellValue(true) << h << T << QVariant(h + "\n值: True");

        // The same civil date-time each time, so that only the microseconds vary between rows.
        const auto at = [](int microsecond) {
            return CellValue(base_kit::DateTime::from_civil({2024, 3, 9, 7, 5, 1, microsecond}));
        };
        // The screen always drops the fraction. The tip shows six fraction digits only when they
        // are not zero: 250 µs gives .000250, and 0 gives no fraction.
        QTest::newRow("date-time shown") << at(250) << h << D << QVariant("2024-03-09 07:05:01");
        QTest::newRow("date-time tip") << at(250) << h << T << QVariant(h + "\n值: 2024-03-09 07:05:01.000250");
        QTest::newRow("date-time tip whole second") << at(0) << h << T << QVariant(h + "\n值: 2024-03-09 07:05:01");
        // A date-time value is left aligned and has no colour, while the text "2024-01-01" is
        // right aligned in the alignment rows.
        QTest::newRow("date-time left, no colour") << at(0) << h << A << aligned(Qt::AlignLeft);
        QTest::newRow("date-time no colour") << at(0) << h << F << QVariant();

        // Null versus a missing cell (the latter in the model test below).
        for (const CellValue& null : {CellValue(), CellValue("[null]")}) {
            // A real null and the text [null] must answer every role alike. The kind only keeps
            // the row names apart.
            const char* kind = null.is_none() ? "none" : "text";
            QTest::addRow("null %s shown", kind) << null << id_header << D << QVariant("[null]");
            // In an _id column, a null turns grey instead of the column's blue.
            QTest::addRow("null %s grey in _id column", kind) << null << id_header << F << colour(128, 128, 128);
            QTest::addRow("null %s background", kind) << null << h << B << colour(250, 250, 250);
            QTest::addRow("null %s tip", kind) << null << h << T << QVariant(h + "\n值: NULL");
            QTest::addRow("null %s left", kind) << null << h << A << aligned(Qt::AlignLeft);
        }
        // Only nulls get the light background. Other text answers nothing for this role.
        QTest::newRow("text has no background") << CellValue("x") << h << B << QVariant();

        // Cuts at the thresholds, in code points.
        const QString a80 = "[" + repeated("a", 79), a81 = "{" + repeated("a", 80);
        // Text starting with [ or { is cut at 80 code points plus "...". For example, 81
        // characters keep the first 80.
        QTest::newRow("json 80 whole") << CellValue(a80) << h << D << QVariant(a80);
        QTest::newRow("json 81 cut") << CellValue(a81) << h << D << QVariant(a81.left(80) + "...");
        QTest::newRow("json 90 cut") << CellValue("{" + repeated("b", 89)) << h << D
                                     << QVariant("{" + repeated("b", 79) + "...");
        // Other text is cut at 100 code points: 90 and 100 stay whole, and 101 keeps 100 plus
        // "...".
        QTest::newRow("plain 90 whole") << CellValue(repeated("b", 90)) << h << D << QVariant(repeated("b", 90));
        QTest::newRow("plain 100 whole") << CellValue(repeated("c", 100)) << h << D << QVariant(repeated("c", 100));
        QTest::newRow("plain 101 cut") << CellValue(repeated("c", 101)) << h << D
                                       << QVariant(repeated("c", 100) + "...");
        // One code point that takes two UTF-16 units. Showing 100 of them whole, which is 200
        // QChars, proves the limit counts code points.
        const QString face = QString::fromUtf8("😀");
        QTest::newRow("astral 100 whole") << CellValue(repeated(face, 100)) << h << D << QVariant(repeated(face, 100));
        QTest::newRow("astral 101 cut") << CellValue(repeated(face, 101)) << h << D
                                        << QVariant(repeated(face, 100) + "...");

        // Tool tips of texts.
        QTest::newRow("tip 50") << CellValue(repeated("d", 50)) << h << T << QVariant(h + "\n值: " + repeated("d", 50));
        // From 51 code points on, the tip switches from the "值: " form to a labelled block on its
        // own line.
        QTest::newRow("tip 51") << CellValue(repeated("d", 51)) << h << T
                                << QVariant(h + "\n完整内容:\n" + repeated("d", 51));
        QTest::newRow("tip astral 50") << CellValue(repeated(face, 50)) << h << T
                                       << QVariant(h + "\n值: " + repeated(face, 50));
        QTest::newRow("tip json indented")
            << CellValue(QString::fromUtf8(R"({"b": 1, "a": [1, 2.50, 1e2, "x\u00e9\n"], "e": {}, "b": 3})")) << h << T
            << QVariant(h + QString::fromUtf8("\nJSON内容:\n{\n  \"b\": 3,\n  \"a\": [\n    1,\n    2.5,\n    100.0,\n"
                                              "    \"xé\\n\"\n  ],\n  \"e\": {}\n}"));
        // Integers keep all their digits even past 64 bits, while 1e400 overflows to Infinity.
        QTest::newRow("tip json integers with all digits")
            << CellValue(QStringLiteral("{\"n\": 123456789012345678901234567890, \"m\": [-36893488147419103233, 1e400]}"))
            << h << T
            << QVariant(h + QStringLiteral("\nJSON内容:\n{\n  \"n\": 123456789012345678901234567890,\n  \"m\": [\n"
                                           "    -36893488147419103233,\n    Infinity\n  ]\n}"));
        // Text that starts like JSON but does not parse is shown raw under a different label. This
        // covers an unclosed brace, single quotes, and text after the value.
        QTest::newRow("tip json not closed") << CellValue("{\"a\": 1") << h << T << QVariant(h + "\n内容:\n{\"a\": 1");
        QTest::newRow("tip json single quotes") << CellValue("['a', 'b']") << h << T
                                                << QVariant(h + "\n内容:\n['a', 'b']");
        QTest::newRow("tip json trailing text") << CellValue("[1] x") << h << T << QVariant(h + "\n内容:\n[1] x");

        // Colours by column and by value.
        QTest::newRow("_id column") << CellValue("12") << id_header << F << colour(0, 100, 200);
        // The column colour depends on the name, so "ID" without an underscore gets none.
        QTest::newRow("ID is no _id column") << CellValue("12") << QString("ID") << F << QVariant();
        // A type in square brackets on the header's second line picks the colour: ltree is orange,
        // and another bracketed name is violet. A bare type gets nothing. An extra closing bracket
        // still reads as ltree.
        QTest::newRow("ltree type") << CellValue("a.b") << QString("path\n[ltree]") << F << colour(255, 140, 0);
        QTest::newRow("enum type") << CellValue("ON") << QString("mode\n[MyEnum]") << F << colour(138, 43, 226);
        QTest::newRow("type without bracket") << CellValue("ACTIVE") << QString("status\nstatus_enum") << F << QVariant();
        QTest::newRow("type trailing brackets") << CellValue("x") << QString("n\n[ltree]]") << F << colour(255, 140, 0);
        // JSON-like text is green. Text that merely holds a number keeps the default colour,
        // unlike integer values.
        QTest::newRow("json green") << CellValue("{\"k\": 1}") << h << F << colour(0, 120, 0);
        QTest::newRow("numeric text default colour") << CellValue("42") << h << F << QVariant();

        // Alignment.
        for (const char* right : {"123", "-4.5", "2024-01-01", "1.2.3", "²3", "٣"})
            QTest::addRow("right %s", right) << CellValue(right) << h << A << aligned(Qt::AlignRight);
        // Right alignment covers texts made of digits, dots and hyphens, including superscript and
        // Arabic-Indic digits. A lone hyphen, a leading plus, an exponent letter, a leading space,
        // an empty text, words and a date with a time stay left.
        for (const char* left : {"-", "+5", "1e5", " 5", "", "true", "2024-01-01 12:00:00"})
            QTest::addRow("left '%s'", left) << CellValue(left) << h << A << aligned(Qt::AlignLeft);
        // Integer and boolean values are right aligned, while date-time values are not.
        QTest::newRow("right integer") << CellValue(3) << h << A << aligned(Qt::AlignRight);
        QTest::newRow("right boolean") << CellValue(true) << h << A << aligned(Qt::AlignRight);

        // Roles the rules leave to the view.
        QTest::newRow("edit role") << CellValue("x") << h << int(Qt::EditRole) << QVariant();
        // Edit and font roles answer an invalid QVariant, so the view's defaults apply.
        QTest::newRow("font role") << CellValue(1) << h << int(Qt::FontRole) << QVariant();
    }

    void rules()
    {
        QFETCH(CellValue, value);
        QFETCH(QString, header);
        QFETCH(int, role);
        QFETCH(QVariant, expected);
        // ask builds the one-cell model, so each table row runs in isolation.
        QCOMPARE(ask(value, header, role), expected);
    }

    void outside_and_missing_cells()
    {
        // One row with one cell under two headers, so column 1 is a missing cell and not a null.
        TableModel model({TableRow{CellValue("1")}}, {id_header, plain_header});
        // Indexes that the view could still hold from a larger page.
        TableModel larger({TableRow{}, TableRow{}}, {id_header, plain_header, plain_header});
        // Indexes that belong to another model, at a row or column this model lacks, must answer
        // an empty text and not an invalid QVariant for every role listed. The same holds for an
        // invalid index.
        const int roles[] = {Qt::DisplayRole, Qt::ForegroundRole, Qt::BackgroundRole, Qt::EditRole};
        for (int role : roles) {
            QCOMPARE(model.data(QModelIndex(), role), QVariant(QString()));
            QCOMPARE(model.data(larger.index(1, 0), role), QVariant(QString()));
            QCOMPARE(model.data(larger.index(0, 2), role), QVariant(QString()));
        }
        // Column 1 lies beyond the row: an empty text, neither null nor coloured.
        const QModelIndex missing = model.index(0, 1);
        // A missing cell shows nothing, takes no colour or background, and gives a tip with an
        // empty value after the header.
        QCOMPARE(model.data(missing), QVariant(QString()));
        QCOMPARE(model.data(missing, Qt::ForegroundRole), QVariant());
        QCOMPARE(model.data(missing, Qt::BackgroundRole), QVariant());
        QCOMPARE(model.data(missing, Qt::ToolTipRole), QVariant(plain_header + "\n值: "));
        QCOMPARE(model.data(missing, Qt::TextAlignmentRole), aligned(Qt::AlignLeft));
        // The _id colour comes from the column alone, so even an empty row is blue there.
        TableModel id_model({TableRow{}}, {id_header});
        QCOMPARE(id_model.data(id_model.index(0, 0), Qt::ForegroundRole), colour(0, 100, 200));
        // Cells beyond the headers never count.
        TableModel long_rows({TableRow{CellValue(1), CellValue(2), CellValue(3)}}, {plain_header});
        // The column count comes from the headers alone: the two extra cells are never shown.
        QCOMPARE(long_rows.columnCount(), 1);
    }

    // The model has no rows, yet headers still answer.
    void header_answers()
    {
        TableModel model({}, {id_header, plain_header});
        QCOMPARE(model.headerData(0, Qt::Horizontal), QVariant(id_header));
        // A section past the header list gets a generated name.
        QCOMPARE(model.headerData(3, Qt::Horizontal), QVariant("Col 3"));
        QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::BackgroundRole), colour(240, 240, 240));
        QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::ForegroundRole), colour(50, 50, 50));
        const QFont bold = model.headerData(1, Qt::Horizontal, Qt::FontRole).value<QFont>();
        QVERIFY(bold.bold());
        QCOMPARE(bold.pointSize(), 9);
        // Row headers count from 1 and do not check the row count: section 19 gives "20" in an
        // empty model.
        QCOMPARE(model.headerData(0, Qt::Vertical), QVariant("1"));
        QCOMPARE(model.headerData(19, Qt::Vertical), QVariant("20"));
        const QFont small = model.headerData(0, Qt::Vertical, Qt::FontRole).value<QFont>();
        QVERIFY(!small.bold());
        QCOMPARE(small.pointSize(), 8);
        QCOMPARE(model.headerData(0, Qt::Vertical, Qt::BackgroundRole), colour(245, 245, 245));
        QCOMPARE(model.headerData(0, Qt::Vertical, Qt::ForegroundRole), QVariant());
        // Neither orientation sets a tool tip or alignment.
        for (Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
            QCOMPARE(model.headerData(0, o, Qt::ToolTipRole), QVariant());
            QCOMPARE(model.headerData(0, o, Qt::TextAlignmentRole), QVariant());
        }
    }

    // Three update paths: values only with the same row count, values only with a new row count,
    // and new headers.
    void updates()
    {
        TableModel model({TableRow{CellValue("a")}, TableRow{CellValue("b")}}, {plain_header});
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy header_changes(&model, &QAbstractItemModel::headerDataChanged);

        // The same row count means one dataChanged from the first to the last cell, with only the
        // display role, and no reset.
        model.update_values_only({TableRow{CellValue("c")}, TableRow{CellValue("d")}});
        QCOMPARE(resets.count(), 0);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(0).toModelIndex(), model.index(0, 0));
        QCOMPARE(changes.at(0).at(1).toModelIndex(), model.index(1, 0));
        QCOMPARE(changes.at(0).at(2).value<QVector<int>>(), QVector<int>{Qt::DisplayRole});
        QCOMPARE(model.data(model.index(1, 0)), QVariant("d"));

        // A different row count cannot be a plain data change, so the model resets instead.
        model.update_values_only({TableRow{CellValue("e")}});
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model.rowCount(), 1);

        // New headers emit one headerDataChanged whose last section is 2 for three headers. The
        // column count grows without a reset.
        model.update_headers({plain_header, id_header, id_header});
        QCOMPARE(header_changes.count(), 1);
        QCOMPARE(header_changes.at(0).at(2).toInt(), 2);
        QCOMPARE(model.columnCount(), 3);
        QCOMPARE(resets.count(), 1);
    }
};

QTEST_MAIN(TestGridDisplay)
#include "test_grid_display.moc"
