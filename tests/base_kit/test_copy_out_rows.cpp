// Rows in COPY's text format: fields as COPY reads them back, rows however the
// text is cut on its way in.
#include "copy_out_rows.h"

#include <QtTest>

#include <string>

using base_kit::CopyOutRows;

namespace {

// A row's fields, NULL written as <NULL>.
QStringList fields_of(std::string_view line)
{
    QStringList out;
    // An empty optional from fields() is a NULL field.
    for (const auto& field : CopyOutRows::fields(line))
        out << (field ? QString::fromStdString(*field) : QStringLiteral("<NULL>"));
    return out;
}

CopyOutRows rows_in_pieces(const std::string& text, std::size_t piece)
{
    CopyOutRows rows;
    // Feeds the text in pieces of piece bytes, with the last piece shorter. finish() then closes a
    // final row that lacks its line feed.
    for (std::size_t at = 0; at < text.size(); at += piece)
        rows.append(text.data() + at, std::min(piece, text.size() - at));
    rows.finish();
    return rows;
}

QStringList lines_of(const CopyOutRows& rows)
{
    QStringList out;
    for (std::size_t row = 0; row < rows.size(); ++row)
        out << QString::fromStdString(std::string(rows.line(row)));
    return out;
}

}  // namespace

class TestCopyOutRows : public QObject {
    Q_OBJECT
private slots:
    void fields_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QStringList>("expected");
        const auto row = [](const char* name, std::string_view line, const QStringList& fields) {
            QTest::newRow(name) << QByteArray(line.data(), int(line.size())) << fields;
        };
        // An empty line is one empty field, not zero fields.
        row("empty line", "", {""});
        row("two fields", "a\tb", {"a", "b"});
        row("empty fields", "\t\t", {"", "", ""});
        row("null", "\\N\t\\N", {"<NULL>", "<NULL>"});
        row("escaped backslash before N", "\\\\N", {"\\N"});
        // \N means NULL only as a whole field; followed by more text it is just an escaped N.
        row("null only alone", "\\Nx", {"Nx"});
        row("control escapes", "\\b\\f\\n\\r\\t\\v", {"\b\f\n\r\t\v"});
        // An octal escape takes at most three digits, so the fourth digit of \1234 stays a plain
        // 4.
        row("octal", "\\101\\1234\\0x", {QString("AS4") + QChar(0) + "x"});
        // A hex escape takes one or two hex digits; \x with no hex digit after it keeps only the
        // x.
        row("hexadecimal", "\\x41\\x4g\\xZ", {"A\x04gxZ"});
        // A backslash before a real tab keeps the tab inside the field instead of splitting there.
        row("escaped tab stays in the field", "a\\\tb\tc", {"a\tb", "c"});
        row("other escaped characters", "\\a\\.\\\\", {"a.\\"});
        row("backslash at the end", "a\\", {"a\\"});
        row("raw bytes kept", "\x01\x7f😀", {"\x01\x7f😀"});
    }

    void fields()
    {
        QFETCH(QByteArray, line);
        QFETCH(QStringList, expected);
        QCOMPARE(fields_of(std::string_view(line.constData(), std::size_t(line.size()))), expected);
    }

    // Whatever the size of the pieces, the same rows; a last row without its line
    // feed is one too.
    void rows_cut_anywhere()
    {
        std::string text;
        QStringList expected;
        for (int i = 0; i < 200; ++i) {
            // Every seventh line is empty and the others grow by i % 13, so each piece size cuts
            // lines at many different positions.
            const std::string line = i % 7 == 0 ? "" : std::to_string(i) + "\tx\\ty" + std::string(std::size_t(i % 13), 'z');
            text += line + "\n";
            expected << QString::fromStdString(line);
        }
        text += "last";
        expected << "last";
        for (std::size_t piece : {std::size_t(1), std::size_t(5), std::size_t(64), text.size()}) {
            const CopyOutRows rows = rows_in_pieces(text, piece);
            QCOMPARE(rows.size(), std::size_t(201));
            // Expected to be one more than the input length, as if the unterminated "last" row had
            // its line feed.
            QCOMPARE(rows.text_bytes(), text.size() + 1);
            QCOMPARE(lines_of(rows), expected);
            // Reading on from any row gives the rows that follow it.
            for (std::size_t row : {std::size_t(0), std::size_t(63), std::size_t(64), std::size_t(130)}) {
                std::string_view line = rows.line(row);
                for (std::size_t next = row + 1; next < rows.size(); ++next) {
                    // line_after steps from one row's view to the next, with no row index.
                    line = rows.line_after(line);
                    QCOMPARE(line, rows.line(next));
                }
            }
        }
    }

    void nothing_and_empty_rows()
    {
        QCOMPARE(rows_in_pieces("", 1).size(), std::size_t(0));
        QCOMPARE(rows_in_pieces("", 1).text_bytes(), std::size_t(0));
        const CopyOutRows empty_rows = rows_in_pieces("\n\n", 1);
        QCOMPARE(lines_of(empty_rows), QStringList({"", ""}));
        CopyOutRows moved = rows_in_pieces("a\nb\n", 3);
        CopyOutRows other(std::move(moved));
        QCOMPARE(lines_of(other), QStringList({"a", "b"}));
        // A moved-from CopyOutRows holds no rows, and move assignment then brings both rows back.
        QCOMPARE(moved.size(), std::size_t(0));
        moved = std::move(other);
        QCOMPARE(lines_of(moved), QStringList({"a", "b"}));
    }
};

QTEST_MAIN(TestCopyOutRows)
#include "test_copy_out_rows.moc"
