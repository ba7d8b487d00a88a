// The rows a tab loads, as the server sends them: the text every cell of a page
// shows, and the memory that many rows hold.
#include "paginated_table_widget.h"

#include "under_asan.h"

#include <QApplication>
#include <QClipboard>
#include <QtTest>

#include <malloc.h>
#ifdef VELK_UNDER_ASAN
// The sanitizer's own count of what it has handed out (its malloc is not glibc's).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Type ids handed to TableData with each column; the type decides how a cell's text is shown. In
// the test below, FLOAT4 "NaN" becomes "nan", BOOL "t" becomes "true" and jsonb is re-printed
// compactly.
enum : Oid { BOOL = 16, NAME = 19, INT8 = 20, INT2 = 21, INT4 = 23, TEXT = 25, FLOAT4 = 700, FLOAT8 = 701,
             TIMESTAMPTZ = 1184, JSONB = 3802, AN_ENUM = 16390 };

// Rows in COPY's text format with the type of each column, as a tab receives
// them: in pieces that cut rows and escapes anywhere.
TableData server_rows(const std::vector<Oid>& types, std::string_view copy_text)
{
    base_kit::CopyOutRows rows;
    // The text goes in as 7-byte pieces, so the row buffer must rejoin rows, backslash escapes and
    // multi-byte UTF-8 characters split between append calls. A 20-byte text arrives as 7, 7 and 6
    // bytes, and the min keeps the last piece inside the text.
    for (std::size_t at = 0; at < copy_text.size(); at += 7)
        rows.append(copy_text.data() + at, std::min<std::size_t>(7, copy_text.size() - at));
    // Called once after the last piece, before the rows are moved into TableData.
    rows.finish();
    return TableData(std::move(rows), types);
}

// Bytes the allocator has handed out and not yet been given back.
std::size_t heap_in_use()
{
#ifdef VELK_UNDER_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    // In glibc, uordblks counts bytes in use in the main heap and hblkhd counts bytes in blocks
    // mapped on their own. Large allocations go to the second, so both are summed.
    return info.uordblks + info.hblkhd;
#endif
}

// Each header is the column name, a newline, then its type label. Its eleven entries line up with
// types and with every expected row below.
const QStringList headers{"tag_id\n[PK] integer", "big\nbigint", "small\nsmallint", "r\nreal",
                          "d\ndouble precision", "tag_name\ntext", "description\njsonb", "is_deleted\nboolean",
                          "created_at\ntimestamptz", "status\nstatus_enum", "database_name\nname"};
const std::vector<Oid> types{INT4, INT8, INT2, FLOAT4, FLOAT8, TEXT, JSONB, BOOL, TIMESTAMPTZ, AN_ENUM, NAME};

// A cell of the page: what the table shows, and the whole text that copying
// gives when that is longer.
struct Shown {
    QString display;
    // Defaults to a null QString. The test uses isNull() to mean "copying gives the display text",
    // so an empty but non-null value would instead expect an empty copy.
    QString whole = QString();
};

}  // namespace

class TestGridRows : public QObject {
    Q_OBJECT
private slots:
    // Every kind of cell the tabs show, on the second page, after a page of filler.
    void every_cell_of_a_page_shows_its_text()
    {
        std::string copy_text;
        // Twenty filler rows make up the first page, so next_page() lands on the eight rows under
        // test. The rowCount check of 8 holds only if a page holds twenty rows.
        for (int i = 0; i < 20; ++i)
            copy_text += std::to_string(100 + i) + "\t0\t0\t0\t0\tn\t{}\tf\t2024-01-01 00:00:00+08\tACTIVE\tn\n";
        // 1 + 60 + 20 + 10 + 30 = 121 characters, so it is longer than the 100 that cut_text keeps
        // for display.
        const std::string long_text = "长" + std::string(60, 'a') + std::string(20, 'b') + "漢字漢字漢字漢字漢字"
                                      + std::string(30, 'c');
        // In COPY text, \N alone is a null cell and shows as "[null]", while \\N is an escaped
        // backslash that shows a literal "\N". Row 6 sends the literal text "[null]" and the jsonb
        // value null, and both show the same as a real null.
        copy_text +=
            "1\t9223372036854775807\t-32768\tNaN\tInfinity\tplain\t{\"en\": \"boiler\", \"名称\": \"锅炉1号\"}\tt\t"
            "2024-03-09 07:05:01.00025+08\tACTIVE\tvelk_default\n"
            "-2\t-9223372036854775808\t7\t-Infinity\t-Infinity\ttab\\there\\nline\\rCR back\\\\slash \x01 bell\x07 del\x7f"
            "\t{\"a\": {\"b\": [1, 2.50, null, true]}, \"c\": \"x\\\\u0001y\\\\n\"}\tf\tinfinity\tMAINTENANCE\tname with space\n"
            "3\t0\t0\t3.4028235e+38\t0.30000000000000004\t😀 emoji 👨‍👩‍👧 family\t[1, \"a\", null, {\"k\": \"v\"}]\tt\t"
            "1999-12-31 23:59:59+08\tERROR\tn\n"
            "4\t1\t1\t1.5e-05\t1e+16\t" + long_text + "\t{\"名称\": \"" + std::string(70, 'x')
            + "\", \"en\": \"y\"}\tf\t2024-01-01 00:00:00.5-03:30\tINACTIVE\tx\n"
            "5\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\n"
            "6\t2\t3\t-0\t-0\t[null]\tnull\tt\t4713-01-01 00:00:00+08 BC\tACTIVE\t\n"
            "7\t-1\t-1\t1e-45\t5e-324\t\\\\N {not json\t\"just text\"\tf\t2024-02-29 12:00:00+08\tACTIVE\tz\n"
            "8\t10\t10\t100\t12345678.9\t\t12.50\tt\t2024-06-01 08:00:00.123456+08\tACTIVE\tz\n";

        PaginatedTableWidget w(headers);
        w.set_table_data(server_rows(types, copy_text));
        // Moves from the twenty filler rows to the second page.
        w.next_page();

        // The cell shows its first 100 characters (1 + 60 + 20 + 10 + 9) plus "...", while copying
        // gives all 121.
        const QString cut_text = "长" + QString(60, 'a') + QString(20, 'b') + "漢字漢字漢字漢字漢字" + QString(9, 'c');
        // Compact form of the long jsonb cell: 7 + 70 + 11 = 88 characters. Its display keeps 80
        // plus "...", a shorter limit than text cells have.
        const QString long_json = "{\"名称\":\"" + QString(70, 'x') + "\",\"en\":\"y\"}";
        // Expected output: timestamps drop fractions and offsets but "infinity" and BC dates stay
        // as sent; whole reals gain ".0"; jsonb objects print compactly, while the array in row 3
        // prints as [1, 'a', None, {'k': 'v'}]. A jsonb string loses its quotes, and control
        // characters in text pass through unchanged.
        const std::vector<std::vector<Shown>> expected = {
            {{"1"}, {"9223372036854775807"}, {"-32768"}, {"nan"}, {"inf"}, {"plain"},
             {"{\"en\":\"boiler\",\"名称\":\"锅炉1号\"}"}, {"true"}, {"2024-03-09 07:05:01"}, {"ACTIVE"},
             {"velk_default"}},
            {{"-2"}, {"-9223372036854775808"}, {"7"}, {"-inf"}, {"-inf"},
             {"tab\there\nline\rCR back\\slash \x01 bell\x07 del\x7f"},
             {"{\"a\":{\"b\":[1,2.5,null,true]},\"c\":\"x\\u0001y\\n\"}"}, {"false"}, {"infinity"},
             {"MAINTENANCE"}, {"name with space"}},
            {{"3"}, {"0"}, {"0"}, {"3.4028235e+38"}, {"0.30000000000000004"}, {"😀 emoji 👨‍👩‍👧 family"},
             {"[1, 'a', None, {'k': 'v'}]"}, {"true"}, {"1999-12-31 23:59:59"}, {"ERROR"}, {"n"}},
            {{"4"}, {"1"}, {"1"}, {"1.5e-05"}, {"1e+16"}, {cut_text + "...", cut_text + QString(21, 'c')},
             {long_json.left(80) + "...", long_json}, {"false"}, {"2024-01-01 00:00:00"}, {"INACTIVE"}, {"x"}},
            {{"5"}, {"[null]"}, {"[null]"}, {"[null]"}, {"[null]"}, {"[null]"}, {"[null]"}, {"[null]"}, {"[null]"},
             {"[null]"}, {"[null]"}},
            {{"6"}, {"2"}, {"3"}, {"-0.0"}, {"-0.0"}, {"[null]"}, {"[null]"}, {"true"},
             {"4713-01-01 00:00:00+08 BC"}, {"ACTIVE"}, {""}},
            {{"7"}, {"-1"}, {"-1"}, {"1e-45"}, {"5e-324"}, {"\\N {not json"}, {"just text"}, {"false"},
             {"2024-02-29 12:00:00"}, {"ACTIVE"}, {"z"}},
            {{"8"}, {"10"}, {"10"}, {"100.0"}, {"12345678.9"}, {""}, {"12.5"}, {"true"}, {"2024-06-01 08:00:00"},
             {"ACTIVE"}, {"z"}},
        };
        QCOMPARE(w.table_model->rowCount(), int(expected.size()));
        for (int row = 0; row < int(expected.size()); ++row) {
            QStringList whole;
            for (int column = 0; column < headers.size(); ++column) {
                const Shown& cell = expected[row][column];
                QCOMPARE(w.table_model->data(w.table_model->index(row, column)).toString(), cell.display);
                // Collects what copying should give for this row: the full text where a cell is
                // cut, otherwise the display text.
                whole << (cell.whole.isNull() ? cell.display : cell.whole);
            }
            w.copy_row_content(row);
            // The clipboard must hold the row's cells joined by tabs, so cutting long cells
            // affects only what the table shows.
            QCOMPARE(QApplication::clipboard()->text(), whole.join('\t'));
        }
    }

    // Short cells cost their text, not an object each: ten times the rows may
    // take at most twice the growth of their text.
    void many_rows_cost_their_text()
    {
        const auto text_of = [](int rows) {
            std::string text;
            for (int i = 0; i < rows; ++i) {
                for (int c = 0; c < 10; ++c)
                    text += (c ? "\t" : "") + std::to_string(i % 100) + "c" + std::to_string(c);
                text += '\n';
            }
            return text;
        };
        const std::vector<Oid> ten_texts(10, TEXT);
        const QStringList ten_headers{"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"};
        const auto held_by = [&](int rows) {
            PaginatedTableWidget w(ten_headers);
            // A first 20-row load brings widget and model setup into the baseline, so the measured
            // delta covers only the replacement data. The widget stays alive until the return, so
            // that data is still held when measured.
            w.set_table_data(server_rows(ten_texts, text_of(20)));
            const std::size_t before = heap_in_use();
            w.set_table_data(server_rows(ten_texts, text_of(rows)));
            return double(heap_in_use()) - double(before);
        };
        const int n = 2000;
        // 20000 rows give 980000 bytes and 2000 rows give 98000, so text_growth is 882000.
        const double text_growth = double(text_of(10 * n).size() - text_of(n).size());
        // Subtracting two measurements cancels the fixed costs they share, including the freeing
        // of the 20 baseline rows.
        const double held_growth = held_by(10 * n) - held_by(n);
        // The limit of 1764000 bytes over 18000 extra rows allows about 98 bytes per row, under 10
        // per cell.
        QVERIFY2(held_growth <= 2 * text_growth,
                 qPrintable(QStringLiteral("%1 bytes more held for %2 bytes more text")
                                .arg(held_growth, 0, 'f', 0)
                                .arg(text_growth, 0, 'f', 0)));
    }
};

QTEST_MAIN(TestGridRows)
#include "test_grid_rows.moc"
