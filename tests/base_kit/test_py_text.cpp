/*
 * Data-driven Qt tests for base_kit's Python-style text output. They cover float repr and its
 * layout, printf-like g and fixed formats with digit grouping, half-even py_round, text_repr
 * quoting, shown_text escaping (whole and in pieces), py_repr of parsed JSON, and counting or
 * cutting text by code point. Each slot ending in _data fills a table of named columns. The slot
 * with the same name minus _data runs once per row, fetches those columns by name and compares its
 * result with the expected text.
 */
#include "py_text.h"

#include "errors.h"

#include <QtTest>
#include <cmath>
#include <limits>

using base_kit::py_repr;
using nlohmann::ordered_json;

namespace {
// Infinity and quiet NaN, kept as named constants so the special-value rows read plainly.
const double inf = std::numeric_limits<double>::infinity();
const double qnan = std::numeric_limits<double>::quiet_NaN();
// Turns library output into QString so QCOMPARE can print both sides on a mismatch. fromStdString
// reads the bytes as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

class TestPyText : public QObject {
    Q_OBJECT
private slots:
    // The layout switches to exponent form when the decimal exponent is below -4 or at least 16.
    // So 0.0001 stays fixed but 1e-05 does not, and 1e15 prints in full with ".0" while 1e16
    // becomes 1e+16.
    void float_repr_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one") << 1.0 << "1.0";
        QTest::newRow("tenth") << 0.1 << "0.1";
        // The sum is not exactly 0.3, so the shortest round-tripping digits need 17 significant
        // figures.
        QTest::newRow("sum") << 0.1 + 0.2 << "0.30000000000000004";
        // The sign of negative zero must survive, unlike a plain comparison of -0.0 with 0.0.
        QTest::newRow("neg zero") << -0.0 << "-0.0";
        QTest::newRow("zero") << 0.0 << "0.0";
        QTest::newRow("1e-05") << 1e-05 << "1e-05";
        QTest::newRow("0.0001") << 0.0001 << "0.0001";
        QTest::newRow("1.5e-07") << -1.5e-07 << "-1.5e-07";
        QTest::newRow("1e16") << 1e16 << "1e+16";
        QTest::newRow("1e15") << 1e15 << "1000000000000000.0";
        QTest::newRow("16 digits") << 1234567890123456.0 << "1234567890123456.0";
        // The literal rounds to the double 12345678901234568, whose exponent is 16, so it takes
        // exponent form even though it is an integer.
        QTest::newRow("17 digits") << 12345678901234567.0 << "1.2345678901234568e+16";
        QTest::newRow("denormal") << 5e-324 << "5e-324";
        QTest::newRow("max") << 1.7976931348623157e+308 << "1.7976931348623157e+308";
        QTest::newRow("e100") << 1e100 << "1e+100";
        QTest::newRow("fraction") << 123.456 << "123.456";
        QTest::newRow("negative") << -2.5 << "-2.5";
        // NaN and infinity print in lower case with no ".0"; only infinity keeps a minus sign.
        QTest::newRow("nan") << qnan << "nan";
        QTest::newRow("inf") << inf << "inf";
        QTest::newRow("-inf") << -inf << "-inf";
    }
    void float_repr()
    {
        QFETCH(double, x);
        QFETCH(QString, expected);
        QCOMPARE(q(base_kit::float_repr(x)), expected);
    }

    // A float's own shortest digits under the same layout rules.
    void float32_repr_data()
    {
        // Same layout rules as doubles, but the digits are the shortest that round-trip through a
        // float, not through a double.
        QTest::addColumn<float>("x");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one") << 1.0f << "1.0";
        // The float just above 1.0 needs eight digits; printing it through double digits would
        // show many more.
        QTest::newRow("next after one") << std::nextafter(1.0f, 2.0f) << "1.0000001";
        QTest::newRow("tenth") << 0.1f << "0.1";
        QTest::newRow("neg zero") << -0.0f << "-0.0";
        QTest::newRow("1e-07") << 1e-07f << "1e-07";
        QTest::newRow("1e15") << 1e15f << "1000000000000000.0";
        // Shortest float digits are 12345678, padded with a zero to reach the integer, and the
        // number stays fixed because it is below 1e16.
        QTest::newRow("below 1e16") << 123456780.0f << "123456780.0";
        QTest::newRow("max") << std::numeric_limits<float>::max() << "3.4028235e+38";
        QTest::newRow("denormal") << std::numeric_limits<float>::denorm_min() << "1e-45";
        QTest::newRow("-inf") << -std::numeric_limits<float>::infinity() << "-inf";
    }
    void float32_repr()
    {
        QFETCH(float, x);
        QFETCH(QString, expected);
        // Seeded with "x" so the check proves append_float32_repr adds after existing content
        // instead of replacing it.
        std::string out = "x";
        base_kit::append_float32_repr(out, x);
        QCOMPARE(q(out), "x" + expected);
    }

    // Each row holds text already produced when the table is built, so the test slot only compares
    // two strings.
    void number_formats_data()
    {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        // format_g defaults to six significant digits as %g does: 0.30000000000000004 becomes
        // "0.3", 1234567 becomes "1.23457e+06", and trailing zeros are dropped, so 100.0 prints
        // "100".
        QTest::newRow("g default") << q(base_kit::format_g(0.1 + 0.2)) << "0.3";
        QTest::newRow("g big") << q(base_kit::format_g(1234567.0)) << "1.23457e+06";
        QTest::newRow("g small") << q(base_kit::format_g(0.0001234)) << "0.0001234";
        QTest::newRow("g tiny") << q(base_kit::format_g(0.00001234)) << "1.234e-05";
        QTest::newRow("g integer") << q(base_kit::format_g(100.0)) << "100";
        QTest::newRow("g precision 3") << q(base_kit::format_g(3.14159, 3)) << "3.14";
        // A negated NaN still prints without a sign, while negative infinity keeps its minus.
        QTest::newRow("g qnan") << q(base_kit::format_g(-qnan)) << "nan";
        QTest::newRow("g -inf") << q(base_kit::format_g(-inf)) << "-inf";
        // format_fixed rounds the exact binary value half to even. 0.125 is an exact tie and goes
        // to 0.12. 2.675 is stored slightly below, giving 2.67. 1.005001 is above the tie, giving
        // 1.01. -0.001 rounds to zero but keeps "-0.00".
        QTest::newRow("f half even") << q(base_kit::format_fixed(0.125, 2)) << "0.12";
        QTest::newRow("f binary below") << q(base_kit::format_fixed(2.675, 2)) << "2.67";
        QTest::newRow("f up") << q(base_kit::format_fixed(1.005001, 2)) << "1.01";
        QTest::newRow("f neg zero") << q(base_kit::format_fixed(-0.001, 2)) << "-0.00";
        // With zero places no decimal point is printed: 2.5 is a tie and rounds to even 2.
        QTest::newRow("f zero places") << q(base_kit::format_fixed(2.5, 0)) << "2";
        QTest::newRow("f inf") << q(base_kit::format_fixed(inf, 2)) << "inf";
        QTest::newRow("group small") << q(base_kit::group_int(999)) << "999";
        QTest::newRow("group thousand") << q(base_kit::group_int(1234)) << "1,234";
        QTest::newRow("group negative") << q(base_kit::group_int(-1234567)) << "-1,234,567";
        // The most negative long long has no positive counterpart, yet the full magnitude must
        // still be grouped.
        QTest::newRow("group min") << q(base_kit::group_int(std::numeric_limits<long long>::min()))
                                   << "-9,223,372,036,854,775,808";
        QTest::newRow("group fixed") << q(base_kit::group_fixed(1234567.891, 2)) << "1,234,567.89";
        // Rounding carries into a new group: -999.999 rounds to -1000.00, which is then grouped as
        // "-1,000.00".
        QTest::newRow("group fixed neg") << q(base_kit::group_fixed(-999.999, 2)) << "-1,000.00";
        // group_digits inserts commas only in the integer part of a fixed-form repr and leaves
        // exponent form untouched.
        QTest::newRow("group repr") << q(base_kit::group_digits(base_kit::float_repr(1e15)))
                                    << "1,000,000,000,000,000.0";
        QTest::newRow("group exponent") << q(base_kit::group_digits("1e+16")) << "1e+16";
        QTest::newRow("group qnan") << q(base_kit::group_fixed(qnan, 2)) << "nan";
        // py_bool and py_none give Python's spellings for booleans and None.
        QTest::newRow("bools") << QString("%1 %2 %3").arg(base_kit::py_bool(true), base_kit::py_bool(false), base_kit::py_none)
                               << "True False None";
    }
    void number_formats()
    {
        QFETCH(QString, got);
        QFETCH(QString, expected);
        QCOMPARE(got, expected);
    }

    // py_round rounds the stored binary value to ndigits places, ties to even. Negative ndigits
    // round to tens, hundreds and so on.
    void py_round_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<int>("ndigits");
        QTest::addColumn<double>("expected");
        QTest::newRow("binary below half") << 2.675 << 2 << 2.67;
        QTest::newRow("exact tie even") << 0.125 << 2 << 0.12;
        QTest::newRow("exact tie odd") << 0.375 << 2 << 0.38;
        QTest::newRow("negative") << -1.235 << 2 << -1.24;
        QTest::newRow("zero digits") << 2.5 << 0 << 2.0;
        QTest::newRow("zero digits odd") << 3.5 << 0 << 4.0;
        // 145.4 in tens is 14.54, which rounds up to 15, so the result is 150.
        QTest::newRow("tens up by fraction") << 145.4 << -1 << 150.0;
        // 250 in hundreds is exactly 2.5, a tie that goes to even 2, giving 200; 350 gives 3.5,
        // which goes to 4, giving 400.
        QTest::newRow("tens tie even") << 250.0 << -2 << 200.0;
        QTest::newRow("tens tie odd") << 350.0 << -2 << 400.0;
        // 999.6 in tens is 99.96, which rounds to 100 tens, so the carry yields 1000.
        QTest::newRow("carry") << 999.6 << -1 << 1000.0;
        // 40 measured in thousands is 0.04, which rounds to 0.
        QTest::newRow("beyond digits") << 40.0 << -3 << 0.0;
        QTest::newRow("huge exponent") << 1e300 << -300 << 1e300;
        // Very large ndigits, or values already beyond the requested precision, come back
        // unchanged.
        QTest::newRow("many digits") << 0.1 << 400 << 0.1;
        QTest::newRow("large value") << 1e20 << 2 << 1e20;
    }
    void py_round()
    {
        QFETCH(double, x);
        QFETCH(int, ndigits);
        QFETCH(double, expected);
        double got = base_kit::py_round(x, ndigits);
        // Compared through float_repr because QCOMPARE on doubles is fuzzy. Repr text shows every
        // digit and the sign of zero exactly.
        QCOMPARE(base_kit::float_repr(got), base_kit::float_repr(expected));
    }
    void py_round_special()
    {
        // Rounding -4 to tens gives zero, and the sign must be kept as -0.0.
        QVERIFY(std::signbit(base_kit::py_round(-4.0, -1)));
        QVERIFY(std::isnan(base_kit::py_round(qnan, 2)));
        QCOMPARE(base_kit::py_round(-inf, 2), -inf);
        // The largest double is 1.797...e308; rounding to 1e308 gives 2e308, which exceeds the
        // double range, so ValueError is expected rather than infinity.
        QVERIFY_EXCEPTION_THROWN(base_kit::py_round(1.7976931348623157e+308, -308), base_kit::ValueError);
    }

    // Quoting follows Python repr. Single quotes are the default; double quotes are used only when
    // the text holds a single quote and no double quote; with both, single quotes are used and the
    // inner one is escaped.
    void text_repr_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "abc" << "'abc'";
        QTest::newRow("empty") << "" << "''";
        QTest::newRow("single inside") << "it's" << "\"it's\"";
        QTest::newRow("both quotes") << "it's \"x\"" << "'it\\'s \"x\"'";
        QTest::newRow("double only") << "say \"hi\"" << "'say \"hi\"'";
        // Backslash, newline, return and tab get their short escapes; other controls become \xNN.
        QTest::newRow("escapes") << "a\\b\nc\rd\te" << "'a\\\\b\\nc\\rd\\te'";
        QTest::newRow("controls") << QString::fromUtf8("\x01\x1f\x7f", 3) << "'\\x01\\x1f\\x7f'";
        // Printable CJK text and emoji stay as they are.
        QTest::newRow("chinese") << QString::fromUtf8("数据库 ✓") << QString::fromUtf8("'数据库 ✓'");
        QTest::newRow("emoji") << QString::fromUtf8("📊") << QString::fromUtf8("'📊'");
        QTest::newRow("latin1 nbsp") << QString(QChar(0xa0)) << "'\\xa0'";
        QTest::newRow("zero width") << QString(QChar(0x200b)) << "'\\u200b'";
        QTest::newRow("ideographic space") << QString(QChar(0x3000)) << "'\\u3000'";
        QTest::newRow("private plane") << QString::fromUcs4(U"\U000F0000") << "'\\U000f0000'";
    }
    void text_repr()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(q(base_kit::text_repr(text.toStdString())), expected);
    }
    void text_repr_invalid_utf8()
    {
        // Invalid UTF-8 does not throw: the bad byte is replaced by a substitute character and the
        // letters around it are kept.
        QCOMPARE(q(base_kit::text_repr("a\xff" "b")), QString::fromUtf8("'a\xef\xbf\xbd" "b'"));
    }

    // A text from outside in a printed line: only what could break or hide
    // the line is escaped; quotes, backslashes and every printable character stay.
    void shown_text_data()
    {
        // Byte-array columns carry raw bytes, including NUL and invalid UTF-8, to the function
        // without a QString conversion changing them.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("plain") << QByteArray("tsdata/a_20241101_000000.npz") << QByteArray("tsdata/a_20241101_000000.npz");
        QTest::newRow("quotes and backslash") << QByteArray("it's \\x \"y\"") << QByteArray("it's \\x \"y\"");
        // Embedded newlines become the two characters \n, so a name cannot add what look like
        // extra result lines to the output.
        QTest::newRow("forged lines") << QByteArray("tsdata/x\n🎉 导入成功！\n📈 时间序列: 7 行数据\n_20241101_000000.npz")
                                      << QByteArray("tsdata/x\\n🎉 导入成功！\\n📈 时间序列: 7 行数据\\n_20241101_000000.npz");
        QTest::newRow("return, tab, escape") << QByteArray("a\rb\tc\x1b[2K") << QByteArray("a\\rb\\tc\\x1b[2K");
        // The explicit length keeps the NUL inside the array; it is shown as \x00.
        QTest::newRow("nul") << QByteArray("a\0b", 3) << QByteArray("a\\x00b");
        QTest::newRow("line and paragraph separators")
            << QByteArray("a\u2028b\u2029c\u0085d") << QByteArray("a\\u2028b\\u2029c\\x85d");
        QTest::newRow("private use") << QByteArray("a\uE000b\U000F0000c") << QByteArray("a\\ue000b\\U000f0000c");
        // Each byte that is not part of valid UTF-8, including a three-byte sequence that UTF-8
        // rejects, is shown as its own \xNN.
        QTest::newRow("bytes that break UTF-8") << QByteArray("a\xff\xed\xa0\x80" "b") << QByteArray("a\\xff\\xed\\xa0\\x80b");
        // Backslashes are not doubled, so already shown text passes through unchanged.
        QTest::newRow("shown twice") << QByteArray("a\\nb") << QByteArray("a\\nb");
        // Twenty thousand repeats make the input longer than one piece, so piece boundaries fall
        // among multi-byte characters and invalid bytes.
        QTest::newRow("longer than a piece") << QByteArray("数\u0085\xff").repeated(20000)
                                             << QByteArray("数\\x85\\xff").repeated(20000);
    }
    // Whole or in pieces, each piece ending at a character's end; the size
    // of each character's shown form adds up to the text's.
    void shown_text()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(QByteArray::fromStdString(base_kit::shown_text(text.toStdString())), expected);
        // Joining the pieces must reproduce the whole result, and each piece must be valid UTF-8
        // by itself; cut counts any piece that splits a character.
        std::string pieces;
        std::size_t cut = 0;
        base_kit::shown_text_pieces(text.toStdString(), [&](std::string_view piece) {
            pieces += piece;
            if (base_kit::invalid_utf8_at(piece) != std::string_view::npos) ++cut;
        });
        QCOMPARE(QByteArray::fromStdString(pieces), expected);
        QCOMPARE(cut, std::size_t{0});
        const std::string utf8 = text.toStdString();
        // Only for valid input: the loop relies on next_code_point moving i past each character.
        // The shown_size values of all characters must add up to the exact output length.
        if (base_kit::invalid_utf8_at(utf8) == std::string::npos) {
            std::size_t size = 0;
            for (std::size_t i = 0; i < utf8.size();) size += base_kit::shown_size(base_kit::next_code_point(utf8, i));
            QCOMPARE(size, std::size_t(expected.size()));
        }
    }

    void value_repr_data()
    {
        // ordered_json keeps keys in text order, so "b" prints before "a" as in the input.
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("null") << "null" << "None";
        QTest::newRow("list of texts") << R"(["a", "b"])" << "['a', 'b']";
        QTest::newRow("list of ints") << "[5, 9]" << "[5, 9]";
        QTest::newRow("empty list") << "[]" << "[]";
        QTest::newRow("empty dict") << "{}" << "{}";
        QTest::newRow("nested")
            << R"({"b": [1, 2.5, "x", null, true], "a": {"z": false, "y": []}})"
            << "{'b': [1, 2.5, 'x', None, True], 'a': {'z': False, 'y': []}}";
        // Floats use float_repr's rules: 3.0 keeps ".0", 1e16 becomes 1e+16, and negative zero
        // keeps its sign.
        QTest::newRow("floats") << "[3.0, 1e16, 1e-5, -0.0]" << "[3.0, 1e+16, 1e-05, -0.0]";
        // The largest unsigned 64-bit value stays an integer rather than turning into a float.
        QTest::newRow("big unsigned") << "18446744073709551615" << "18446744073709551615";
        // Keys are quoted like text: a key holding a single quote gets double quotes.
        QTest::newRow("key with quote") << R"({"it's": "x"})" << "{\"it's\": 'x'}";
    }
    void value_repr()
    {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        QCOMPARE(q(py_repr(ordered_json::parse(json.toStdString()))), expected);
    }

    // Counting and cutting must agree between UTF-8 std::string and UTF-16 QString, where an emoji
    // is one code point but two UTF-16 units. The cut must never split it, and asking for more
    // than the text has returns all of it.
    void code_points_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("take");
        QTest::addColumn<QString>("head");
        QTest::newRow("ascii") << "abcdef" << 6 << 3 << "abc";
        QTest::newRow("chinese") << QString::fromUtf8("数据库管理") << 5 << 2 << QString::fromUtf8("数据");
        QTest::newRow("pairs") << QString::fromUtf8("a📊b📈c") << 5 << 2 << QString::fromUtf8("a📊");
        QTest::newRow("pair at cut") << QString::fromUtf8("📊📈") << 2 << 1 << QString::fromUtf8("📊");
        QTest::newRow("take more") << QString::fromUtf8("短") << 1 << 10 << QString::fromUtf8("短");
        QTest::newRow("take none") << "abc" << 3 << 0 << "";
    }
    void code_points()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(int, take);
        QFETCH(QString, head);
        std::string utf8 = text.toStdString();
        QCOMPARE(int(base_kit::code_point_count(utf8)), count);
        QCOMPARE(base_kit::code_point_count(text), count);
        QCOMPARE(q(base_kit::first_code_points(utf8, std::size_t(take))), head);
        QCOMPARE(base_kit::first_code_points(text, take), head);
    }
};

// No QApplication is created, since these tests use no widgets.
QTEST_APPLESS_MAIN(TestPyText)
#include "test_py_text.moc"
