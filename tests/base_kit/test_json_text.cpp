/*
 * Checks the JSON layer's writer and reader against the text and error messages that Python's json
 * module gives, using Qt Test data-driven slots. sample() builds one document with non-ASCII keys,
 * non-finite floats, empty containers and control characters, and json_dumps turns it into text
 * under several JsonStyle settings. json_loads reads text back, and py_repr shows the result as
 * Python would print it, so each reader row compares against a Python-style literal. Further slots
 * cover integers longer than 64 bits, float exponents past the double range, nesting of any depth,
 * lone surrogates, and repeated keys, which must cost no rescan of the object.
 */
#include "json_text.h"

#include "errors.h"
#include "py_text.h"
#include "watchdog.h"

#include <QtTest>
#include <algorithm>
#include <cmath>
#include <limits>

using base_kit::JsonStyle;
using nlohmann::ordered_json;

// Registers JsonStyle with Qt's meta-type system, which QTest::addColumn<JsonStyle> and QFETCH
// need before JsonStyle can be a data column.
Q_DECLARE_METATYPE(JsonStyle)

namespace {

// Positive infinity, used in sample(); its negation gives the -Infinity entry.
const double inf = std::numeric_limits<double>::infinity();

// Built in code because ordered_json's own parser has no NaN.
ordered_json sample()
{
    // An ordered object keeps keys in insertion order, which every expected text below relies on.
    ordered_json d = ordered_json::object();
    d["名称"] = "温度 ✓";
    // Each entry probes a rule of the number writer: an integer stays bare, NaN and both
    // infinities become literals, 1e15 keeps a trailing ".0" while 1e16 switches to "1e+16", 3.0
    // keeps ".0", and -0.0 keeps its sign.
    d["v"] = {1, 2.5, std::nan(""), inf, -inf, 1e15, 1e16, 0.1, 3.0, -0.0};
    d["e"] = {{"a", ordered_json::array()}, {"b", ordered_json::object()},
              {"c", {ordered_json::array(), ordered_json::object()}}};
    d["ctl"] = "a\nb\r\t\b\f\x01\x1f\x7f\"\\/";
    d["emoji"] = "📊";
    return d;
}

// A nullopt indent gives one-line output, as Python's indent=None does; ascii maps to
// ensure_ascii.
JsonStyle style(std::optional<int> indent, bool ascii = false)
{
    JsonStyle s;
    s.indent = indent;
    s.ensure_ascii = ascii;
    return s;
}

}  // namespace

class TestJsonText : public QObject {
    Q_OBJECT
private slots:
    void writer_data()
    {
        QTest::addColumn<JsonStyle>("style");
        QTest::addColumn<QByteArray>("expected");
        // The default separators are ", " and ": ", as in Python's json.dumps, so even one-line
        // output has spaces after commas and colons.
        QTest::newRow("compact") << style(std::nullopt)
            << QByteArray("{\"名称\": \"温度 ✓\", \"v\": [1, 2.5, NaN, Infinity, -Infinity, 1000000000000000.0, 1e+16, 0.1, 3.0, -0.0], "
                          "\"e\": {\"a\": [], \"b\": {}, \"c\": [[], {}]}, \"ctl\": \"a\\nb\\r\\t\\b\\f\\u0001\\u001f" "\x7f" "\\\"\\\\/\", \"emoji\": \"📊\"}");
        QTest::newRow("ascii") << style(std::nullopt, true)
            << QByteArray("{\"\\u540d\\u79f0\": \"\\u6e29\\u5ea6 \\u2713\", \"v\": [1, 2.5, NaN, Infinity, -Infinity, 1000000000000000.0, 1e+16, 0.1, 3.0, -0.0], "
                          "\"e\": {\"a\": [], \"b\": {}, \"c\": [[], {}]}, \"ctl\": \"a\\nb\\r\\t\\b\\f\\u0001\\u001f\\u007f\\\"\\\\/\", \"emoji\": \"\\ud83d\\udcca\"}");
        // Each level adds two spaces, empty containers stay "[]" and "{}" on one line, and the
        // value text matches the compact row.
        QTest::newRow("indent 2") << style(2)
            << QByteArray("{\n  \"名称\": \"温度 ✓\",\n  \"v\": [\n    1,\n    2.5,\n    NaN,\n    Infinity,\n    -Infinity,\n"
                          "    1000000000000000.0,\n    1e+16,\n    0.1,\n    3.0,\n    -0.0\n  ],\n"
                          "  \"e\": {\n    \"a\": [],\n    \"b\": {},\n    \"c\": [\n      [],\n      {}\n    ]\n  },\n"
                          "  \"ctl\": \"a\\nb\\r\\t\\b\\f\\u0001\\u001f\x7f\\\"\\\\/\",\n  \"emoji\": \"📊\"\n}");
        // Only the separators change; the indent stays unset, so the output stays on one line with
        // no spaces.
        JsonStyle tight;
        tight.item_separator = ",";
        tight.key_separator = ":";
        QTest::newRow("separators") << tight
            << QByteArray("{\"名称\":\"温度 ✓\",\"v\":[1,2.5,NaN,Infinity,-Infinity,1000000000000000.0,1e+16,0.1,3.0,-0.0],"
                          "\"e\":{\"a\":[],\"b\":{},\"c\":[[],{}]},\"ctl\":\"a\\nb\\r\\t\\b\\f\\u0001\\u001f" "\x7f" "\\\"\\\\/\",\"emoji\":\"📊\"}");
    }
    void writer()
    {
        QFETCH(JsonStyle, style);
        QFETCH(QByteArray, expected);
        // Compared as bytes, so any difference in escaping or UTF-8 output fails the row.
        QCOMPARE(QByteArray::fromStdString(base_kit::json_dumps(sample(), style)), expected);
    }

    void writer_small_cases()
    {
        // An indent of 0 still breaks lines but adds no spaces, as in Python.
        QCOMPARE(QByteArray::fromStdString(base_kit::json_dumps(ordered_json::parse("[1, [2]]"), style(0))),
                 QByteArray("[\n1,\n[\n2\n]\n]"));
        // An empty container stays "[]" even when indenting.
        QCOMPARE(QByteArray::fromStdString(base_kit::json_dumps(ordered_json::array(), style(2))), QByteArray("[]"));
        // The largest uint64 and, below, the smallest int64 must print every digit with no float
        // rounding.
        QCOMPARE(QByteArray::fromStdString(base_kit::json_dumps(ordered_json::parse("18446744073709551615"))),
                 QByteArray("18446744073709551615"));
        QCOMPARE(QByteArray::fromStdString(base_kit::json_dumps(ordered_json::parse("-9223372036854775808"))),
                 QByteArray("-9223372036854775808"));
        QCOMPARE(QByteArray::fromStdString(base_kit::json_dumps(nullptr)), QByteArray("null"));
        JsonStyle strict;
        // With allow_nan off, a NaN anywhere in the value throws ValueError instead of writing a
        // literal the server can't read.
        strict.allow_nan = false;
        QVERIFY_EXCEPTION_THROWN(base_kit::json_dumps(ordered_json::array({1.0, std::nan("")}), strict),
                                 base_kit::ValueError);
        // For the server's json/jsonb: no NaN, the infinities as numbers that read back as such.
        JsonStyle server;
        server.for_server = true;
        // "1" followed by 309 zeros with ".0" is 1e309, above the largest double (about 1.8e308),
        // so reading it back gives infinity again.
        const std::string beyond = "1" + std::string(309, '0') + ".0";
        const std::string for_server = base_kit::json_dumps(
            base_kit::json_loads("[NaN, Infinity, -Infinity, 1.5, -123456789012345678901234567890]"), server);
        // NaN becomes null and each infinity becomes that 1e309 literal, while the 30-digit
        // integer passes through unchanged.
        QCOMPARE(for_server, "[null, " + beyond + ", -" + beyond + ", 1.5, -123456789012345678901234567890]");
        // Reading the server text back, with no server style, restores the infinities and leaves
        // NaN as null.
        QCOMPARE(base_kit::json_dumps(base_kit::json_loads(for_server)),
                 std::string("[null, Infinity, -Infinity, 1.5, -123456789012345678901234567890]"));
        // json_dump_append adds to the end of an existing buffer and keeps what was there, here
        // the "x=" prefix.
        std::string buf = "x=";
        base_kit::json_dump_append(buf, ordered_json::parse("{\"k\": true}"));
        QCOMPARE(QByteArray::fromStdString(buf), QByteArray("x={\"k\": true}"));
    }

    void reader_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("repr");
        // A leading UTF-8 byte-order mark is skipped before parsing.
        QTest::newRow("bom") << QByteArray("\xEF\xBB\xBF{\"a\": 1}") << "{'a': 1}";
        // NaN, Infinity and -Infinity are read although standard JSON has no such tokens.
        QTest::newRow("nan literals") << QByteArray("[NaN, Infinity, -Infinity, -1.5]") << "[nan, inf, -inf, -1.5]";
        QTest::newRow("key order") << QByteArray("{\"z\": 1, \"a\": {\"y\": [], \"b\": {}}}") << "{'z': 1, 'a': {'y': [], 'b': {}}}";
        // A repeated key keeps the place of its first appearance and takes the value of its last,
        // so 'a' comes first holding 3.
        QTest::newRow("repeated key") << QByteArray("{\"a\": 1, \"b\": 2, \"a\": 3}") << "{'a': 3, 'b': 2}";
        {  // past the small-object scan: places kept, last values taken
            // 40 keys, more than the small-object scan named above can reach, so the repeats go
            // through the path for larger objects.
            QByteArray text = "{";
            QString repr = "{";
            for (int i = 0; i < 40; ++i) {
                text += "\"k" + QByteArray::number(i) + "\": " + QByteArray::number(i) + ", ";
                // The expected text holds every key once, in first-seen order, with k3 at -1 and
                // k39 at -2, the last values given.
                repr += "'k" + QString::number(i) + "': " + (i == 3 ? "-1" : i == 39 ? "-2" : QString::number(i)) + ", ";
            }
            text += "\"k3\": 7, \"k39\": -2, \"k3\": -1}";
            // Drops the trailing ", " left by the loop before closing the brace.
            repr.chop(2);
            QTest::newRow("repeated keys of a large object") << text << repr + "}";
        }
        // "-0" is an integer and loses its sign, "-0.0" is a float and keeps it, 1e400 overflows
        // to inf, and 1e-400 underflows to 0.0.
        QTest::newRow("numbers") << QByteArray("[1.5E+3, 12345678901234567890, -0, 0.0, -0.0, 1e400, -1e400, 1e-400, 2e-1]")
                                 << "[1500.0, 12345678901234567890, 0, 0.0, -0.0, inf, -inf, 0.0, 0.2]";
        QTest::newRow("big integers") << QByteArray("{\"n\": [123456789012345678901234567890, -36893488147419103233]}")
                                      << "{'n': [123456789012345678901234567890, -36893488147419103233]}";
        // The last string is a high surrogate with no low half; it is kept as the escape rather
        // than replaced.
        QTest::newRow("escapes") << QByteArray("[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\", \"\\u6e29\\u5ea6\", \"\\ud83d\\udcca\", \"\\ud83d\"]")
                                 << QString::fromUtf8("['\"\\\\/\\x08\\x0c\\n\\r\\t', '温度', '📊', '\\ud83d']");
        QTest::newRow("whitespace") << QByteArray(" \t\r\n[ 1 ,\n 2 ] \n") << "[1, 2]";
        QTest::newRow("raw utf8") << QByteArray("\"数据 ✓\"") << QString::fromUtf8("'数据 ✓'");
        QTest::newRow("literals") << QByteArray("[true, false, null]") << "[True, False, None]";
    }
    void reader()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, repr);
        // py_repr prints the parsed value as Python's repr would, so the expected texts use single
        // quotes, True, None, nan and inf.
        QCOMPARE(QString::fromStdString(base_kit::py_repr(base_kit::json_loads(text.toStdString()))), repr);
    }

    // A document can repeat one key of a large object millions of times
    // within a small package: each repeat must cost no scan of the object
    // (a scan made this take hours).
    void repeated_keys_of_a_large_object_cost_no_scan()
    {
        // 40000 distinct keys, then 2,000,000 repeats of the last one and a final repeat of the
        // first; a scan per repeat would take quadratic time.
        std::string text = "{";
        for (int i = 0; i < 40000; ++i)
            text += "\"k" + std::to_string(i) + "\": 0, ";
        for (int i = 0; i < 2000000; ++i)
            text += "\"k39999\": 1, ";
        text += "\"k0\": 2}";
        // The watchdog is set up just before the parse, which is the step it is meant to time.
        test_support::Watchdog watchdog(60000, "parsing 2,000,000 repeats of one key");
        const auto doc = base_kit::json_loads(text);
        QCOMPARE(doc.size(), std::size_t(40000));
        // k0 keeps its first place but takes its last value, 2; k39999 stays last holding 1.
        QCOMPARE(doc.front(), nlohmann::ordered_json(2));
        QCOMPARE(doc.back(), nlohmann::ordered_json(1));
    }

    // What json.loads then json.dumps give: integers keep every digit, a float beyond the
    // double range is +-inf or +-0.0, whatever the exponent's length.
    void numbers_keep_their_value_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("written");
        const QByteArray digits400 = QByteArray("9").repeated(400);
        // Worked cases: 1000000e303 is 1e309, past the double range, so Infinity, while 100000e303
        // is 1e308 and prints as 1e+308. 12345.6e-330 is about 1.2e-326 and 0.00001e-320 is
        // 1e-325, both below the smallest subnormal, so 0.0. 0.0000000000000000000001e331 is 1e-22
        // times 1e331, which is 1e309, so Infinity. 2.5e-324 lies just above half of 5e-324, so it
        // rounds up to it.
        const struct {
            const char* name;
            QByteArray text, written;
        } cases[] = {
            {"30 digits", "123456789012345678901234567890", "123456789012345678901234567890"},
            {"30 digits negative", "-123456789012345678901234567890", "-123456789012345678901234567890"},
            {"2**64", "18446744073709551616", "18446744073709551616"},
            {"2**65 + 1", "36893488147419103233", "36893488147419103233"},
            {"below int64", "-9223372036854775809", "-9223372036854775809"},
            {"400 digits", digits400, digits400},
            {"in a record", "{\"n\": 123456789012345678901234567890, \"m\": [-99999999999999999999, 1]}",
             "{\"n\": 123456789012345678901234567890, \"m\": [-99999999999999999999, 1]}"},
            {"64-bit ends", "[18446744073709551615, -9223372036854775808, -0]",
             "[18446744073709551615, -9223372036854775808, 0]"},
            {"exponent overflow", "[1e400, -1e400, 1000000e303, 100000e303]", "[Infinity, -Infinity, Infinity, 1e+308]"},
            {"exponent beyond 64 bits", "[1e99999999999999999999, -1e99999999999999999999]", "[Infinity, -Infinity]"},
            {"exponent at int64 max", "[11e9223372036854775807, -0.5e9223372036854775807]", "[Infinity, -Infinity]"},
            {"exponent underflow", "[1e-400, -1e-400, 12345.6e-330, 0.00001e-320]", "[0.0, -0.0, 0.0, 0.0]"},
            {"negative exponent beyond 64 bits", "[1e-99999999999999999999, -1e-9223372036854775809]", "[0.0, -0.0]"},
            {"digits against exponent", "[0.0000000000000000000001e331, 0.0e99999999999999999999]",
             "[Infinity, 0.0]"},
            {"long mantissas", "[1" + QByteArray(400, '0') + "e-50, 0." + QByteArray(400, '0') + "1e50, 1" +
                                   QByteArray(400, '0') + ".5]",
             "[Infinity, 0.0, Infinity]"},
            {"subnormal", "[5e-324, 2.5e-324]", "[5e-324, 5e-324]"},
            {"float text kept", "[1E2, 1.50, -0.0, 1e16]", "[100.0, 1.5, -0.0, 1e+16]"},
            {"non-finite tokens", "[NaN, Infinity, -Infinity]", "[NaN, Infinity, -Infinity]"},
        };
        // A 400-digit mantissa with e-50 is still 1e350, Infinity, so exponent and digit count are
        // weighed together, not the exponent alone.
        for (const auto& c : cases)
            QTest::newRow(c.name) << c.text << c.written;
    }
    void numbers_keep_their_value()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, written);
        // Parsed value, then written in the default compact style.
        const ordered_json value = base_kit::json_loads(text.toStdString());
        QCOMPARE(QByteArray::fromStdString(base_kit::json_dumps(value)), written);
        // py_repr shows integers as the writer does.
        if (!written.contains('.') && !written.contains('e') && !written.contains('N') && !written.contains('I'))
            QCOMPARE(QByteArray::fromStdString(base_kit::py_repr(value)),
                     QByteArray(written).replace("\"", "'"));
        // Reading the written text gives the same value again.
        QCOMPARE(QByteArray::fromStdString(base_kit::json_dumps(base_kit::json_loads(written.toStdString()))), written);
    }

    void integers_of_any_length()
    {
        using base_kit::json_integer;
        // The smallest int64 and largest uint64 still fit native JSON numbers; one past uint64
        // must become a big integer.
        QCOMPARE(json_integer("-9223372036854775808"), ordered_json(std::int64_t(-9223372036854775807LL - 1)));
        QCOMPARE(json_integer("18446744073709551615"), ordered_json(std::uint64_t(18446744073709551615ULL)));
        const ordered_json big = json_integer("18446744073709551616");
        QVERIFY(base_kit::is_json_big_integer(big));
        // is_json_integer holds for native and big integers, but not for a float with integer
        // value or for a boolean.
        QVERIFY(base_kit::is_json_integer(big) && base_kit::is_json_integer(ordered_json(7)));
        QVERIFY(!base_kit::is_json_integer(ordered_json(7.0)) && !base_kit::is_json_integer(ordered_json(true)));
        QCOMPARE(base_kit::json_integer_text(big), std::string("18446744073709551616"));
        QCOMPARE(base_kit::json_integer_text(ordered_json(-5)), std::string("-5"));
        // Big integers compare by value, so one parsed from the same digits is equal and one
        // differing in the last digit is not.
        QCOMPARE(big, base_kit::json_loads("18446744073709551616"));
        QVERIFY(big != base_kit::json_loads("18446744073709551617"));
        JsonStyle indented = style(2);
        // A big integer is written bare under indentation too.
        QCOMPARE(QByteArray::fromStdString(base_kit::json_dumps(ordered_json::array({big}), indented)),
                 QByteArray("[\n  18446744073709551616\n]"));
    }

    void reader_keeps_large_objects_in_order()
    {
        // Keys are added from k40 down to k1, so first-seen order differs from sorted order.
        std::string text = "{";
        for (int i = 40; i > 0; --i)
            text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
        // The repeated k7 must update the value in place and not add a 41st key.
        text += "\"k7\": 70}";
        ordered_json v = base_kit::json_loads(text);
        QCOMPARE(int(v.size()), 40);
        QCOMPARE(v.begin().key(), std::string("k40"));
        QCOMPARE(v["k7"].get<int>(), 70);
        auto last = v.end();
        --last;
        // The last key is k1, the last distinct key seen, not the repeated k7.
        QCOMPARE(last.key(), std::string("k1"));
    }

    void reader_round_trips_writer()
    {
        ordered_json d = sample();
        std::string text = base_kit::json_dumps(d, style(2));
        // Compares texts, not values, because sample() holds NaN and NaN never equals itself.
        QCOMPARE(base_kit::json_dumps(base_kit::json_loads(text)), base_kit::json_dumps(d));
    }

    void reader_errors_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        // Positions count from 0 as "char", while line and column count from 1.
        QTest::newRow("empty") << QByteArray("") << "Expecting value: line 1 column 1 (char 0)";
        // At end of input the position is the length of the text, here 2.
        QTest::newRow("blank") << QByteArray("  ") << "Expecting value: line 1 column 3 (char 2)";
        // A byte-order mark alone counts as empty text, so the position stays 0.
        QTest::newRow("bom only") << QByteArray("\xEF\xBB\xBF") << "Expecting value: line 1 column 1 (char 0)";
        // The position points at the closing bracket where a value was expected.
        QTest::newRow("trailing comma") << QByteArray("[1,]") << "Expecting value: line 1 column 4 (char 3)";
        QTest::newRow("no colon") << QByteArray("{\"a\" 1}") << "Expecting ':' delimiter: line 1 column 6 (char 5)";
        QTest::newRow("object comma") << QByteArray("{\"a\":1,}")
                                      << "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)";
        QTest::newRow("number key") << QByteArray("{1:2}")
                                    << "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)";
        QTest::newRow("missing comma") << QByteArray("[1 2]") << "Expecting ',' delimiter: line 1 column 4 (char 3)";
        QTest::newRow("unterminated") << QByteArray("\"abc") << "Unterminated string starting at: line 1 column 1 (char 0)";
        // A raw control character inside a string is refused, and the position is that of the
        // character.
        QTest::newRow("control") << QByteArray("\"a\x01\"") << "Invalid control character at: line 1 column 3 (char 2)";
        // The position is that of the backslash.
        QTest::newRow("bad escape") << QByteArray("\"\\x\"") << "Invalid \\escape: line 1 column 2 (char 1)";
        // The position is just past the backslash, where the four hex digits begin.
        QTest::newRow("bad u escape") << QByteArray("\"\\u12\"") << "Invalid \\uXXXX escape: line 1 column 3 (char 2)";
        QTest::newRow("extra") << QByteArray("1 2") << "Extra data: line 1 column 3 (char 2)";
        QTest::newRow("lines") << QByteArray("[\n  1,\n  x]") << "Expecting value: line 3 column 3 (char 9)";
        // A bare minus is reported at its own start, as a value that never began.
        QTest::newRow("minus") << QByteArray("-") << "Expecting value: line 1 column 1 (char 0)";
        // The key holds one three-byte character, so "t" is character 6 but byte 8; positions
        // count characters.
        QTest::newRow("chars not bytes") << QByteArray("{\"键\": tru}") << "Expecting value: line 1 column 7 (char 6)";
        // Only the capitalised non-finite literals are read.
        QTest::newRow("lower nan") << QByteArray("nan") << "Expecting value: line 1 column 1 (char 0)";
        // The 0xff byte is at byte 3 ("[" 0, quote 1, "a" 2), and the message matches Python's
        // UTF-8 decoder.
        QTest::newRow("bad utf8") << QByteArray("[\"a\xff\"]") << "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte";
        // Python's decoder skips the byte-order mark before it counts.
        QTest::newRow("bad utf8 after a bom") << QByteArray("\xEF\xBB\xBF[\"a\xff\"]")
                                              << "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte";
        // Two bytes of a three-byte character and then the end of input give a range of positions.
        QTest::newRow("cut in a character") << QByteArray("[\"a\xe6\xb8")
                                            << "'utf-8' codec can't decode bytes in position 3-4: unexpected end of data";
        // A lead byte at the very end is reported alone, with "unexpected end of data".
        QTest::newRow("cut after a lead byte") << QByteArray("[\"a\xf0")
                                               << "'utf-8' codec can't decode byte 0xf0 in position 3: unexpected end of data";
    }
    void reader_errors()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        // Any other exception type escapes the catch and fails the test, so the row also checks
        // that ValueError is the type thrown.
        try {
            base_kit::json_loads(text.toStdString());
            QFAIL("no error");
        } catch (const base_kit::ValueError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }

    // Any depth reads and writes back, in time and memory in proportion to
    // the text; the tree stays shallow, so copies and comparisons are safe.
    void nesting_has_no_limit_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("repr_head");
        // Builds depth copies of open, then inner, then the matching closes.
        const auto nest = [](int depth, const QByteArray& open, const QByteArray& inner, const QByteArray& close) {
            return open.repeated(depth) + inner + close.repeated(depth);
        };
        // 300000 levels, deep enough to break a reader or writer that recurses once per level on
        // the native stack.
        QTest::newRow("lists") << nest(300000, "[", "1.5", "]") << QByteArray("[[[");
        QTest::newRow("objects") << nest(100000, "{\"k\": ", "\"é\\ud800\"", "}") << QByteArray("{'k': {'k': ");
        // Depths 1001 and 1000 sit at the depth the rows' names call the end of the tree.
        QTest::newRow("just past the tree") << nest(1001, "[", "1, {}, [], \"x\"", "]") << QByteArray("[[");
        QTest::newRow("empty at the tree's end") << nest(1000, "[", "[]", "]") << QByteArray("[[");
        QTest::newRow("mixed") << nest(5000, "[{\"a\": [1, null], \"b\": ", "123456789012345678901234567890", "}]")
                               << QByteArray("[{'a': [1, None], 'b': [{");
        // The repeated-key rule (first place, last value) must hold past that depth too; here 'a'
        // ends as NaN.
        QTest::newRow("repeated key kept past the tree")
            << nest(1200, "[", "{\"a\": 1, \"a\": NaN}", "]") << QByteArray("[[[");
    }
    void nesting_has_no_limit()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, repr_head);
        test_support::Watchdog watchdog(60000, "deep nesting");
        const ordered_json v = base_kit::json_loads(text.toStdString());
        const std::string compact = base_kit::json_dumps(v);
        // The compact output equals the input byte for byte, so nothing was dropped or reordered.
        QCOMPARE(QByteArray::fromStdString(compact), text);
        const ordered_json copy = v;
        // Copying and comparing a deep value are run too, as well as reading and writing.
        QVERIFY(copy == v);
        QCOMPARE(base_kit::json_dumps(base_kit::json_loads(base_kit::json_dumps(v, style(2)))), compact);
        const std::string repr = base_kit::py_repr(v);
        QVERIFY(QByteArray::fromStdString(repr).startsWith(repr_head));
        // Counting open brackets and braces in repr and in the compact text shows repr printed
        // every level.
        const auto opened = [](const std::string& t) { return std::count(t.begin(), t.end(), '[') + std::count(t.begin(), t.end(), '{'); };
        QCOMPARE(opened(repr), opened(compact));
    }

    // Past the indented levels a value goes on one line, so that the text of
    // deep nesting grows with its depth, not with the square of it.
    void indentation_stops_at_a_depth()
    {
        JsonStyle s = style(2);
        // Only the first two levels get line breaks; deeper ones go on one line with "," and no
        // spaces.
        s.indented_levels = 2;
        QCOMPARE(QByteArray::fromStdString(base_kit::json_dumps(base_kit::json_loads("[[[1, 2], []], 3]"), s)),
                 QByteArray("[\n  [\n    [1,2],\n    []\n  ],\n  3\n]"));
        // 20000 levels: with indentation at every level the text would grow as the square of the
        // depth, so the size bound of 20 times the input fails.
        const std::string deep = std::string(20000, '[') + std::string(20000, ']');
        QVERIFY(base_kit::json_dumps(base_kit::json_loads(deep), style(2)).size() < 20 * deep.size());
    }

    // A lone surrogate escape is kept, never replaced: written back as the
    // escape, shown as Python shows it.
    void lone_surrogates_are_kept_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("repr");
        // A high surrogate followed by an ordinary character is written back as the same escape.
        QTest::newRow("high") << QByteArray("\"T\\ud800x\"") << QByteArray("\"T\\ud800x\"") << QByteArray("'T\\ud800x'");
        // Hex digits are written in lower case whatever case the input used.
        QTest::newRow("low") << QByteArray("\"\\uDFFF\"") << QByteArray("\"\\udfff\"") << QByteArray("'\\udfff'");
        // The first high surrogate has no partner and stays an escape; the second pairs with the
        // low one into one character.
        QTest::newRow("two highs") << QByteArray("\"\\ud83d\\ud83d\\udcca\"") << QByteArray("\"\\ud83d📊\"")
                                   << QByteArray("'\\ud83d📊'");
        // Lone surrogates in keys are kept as in values.
        QTest::newRow("key") << QByteArray("{\"\\udc00\": 1}") << QByteArray("{\"\\udc00\": 1}")
                             << QByteArray("{'\\udc00': 1}");
    }
    void lone_surrogates_are_kept()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, repr);
        const ordered_json v = base_kit::json_loads(text.toStdString());
        QCOMPARE(QByteArray::fromStdString(base_kit::json_dumps(v)), written);
        QCOMPARE(QByteArray::fromStdString(base_kit::py_repr(v)), repr);
        const std::string ascii = base_kit::json_dumps(v, style(std::nullopt, true));
        // An ASCII-only dump, read back, must give the same value as the plain one.
        QCOMPARE(base_kit::json_dumps(base_kit::json_loads(ascii)), written.toStdString());
        // For the "key" row the lone surrogate sits in the first key, not in a string value.
        const std::string& kept = v.is_string() ? v.get_ref<const std::string&>() : v.begin().key();
        // The stored bytes are not valid UTF-8, which shows the surrogate was kept as given and
        // not replaced.
        QVERIFY(base_kit::invalid_utf8_at(kept) != std::string::npos);
    }
};

// Runs the test object without creating a QApplication; no slot here needs an event loop.
QTEST_APPLESS_MAIN(TestJsonText)
#include "test_json_text.moc"
