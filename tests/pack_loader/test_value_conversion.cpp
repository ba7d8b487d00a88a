/*
 * Checks the Python-style value helpers through a table of cases. convert_value_by_type maps a
 * value to the JSON value its column type gives: null for the null markers and for unparsable
 * text, exact integers of any length, floats, and booleans. When no type matches, it falls back to
 * Python str text. A second test checks that integers beyond 64 bits behave as Python ints in
 * naming, text, truthiness, comparison and conversion.
 */
#include "value_conversion.h"

#include "errors.h"
#include "json_text.h"
#include "py_text.h"
#include "py_values.h"

#include <QtTest>

#include <cmath>

using Json = nlohmann::ordered_json;
using pack_loader::convert_value_by_type;

namespace {
// An integer as the JSON reader holds it.
Json big(const std::string& digits) { return base_kit::json_loads(digits); }
}  // namespace

class TestValueConversion : public QObject {
    Q_OBJECT

private slots:
    // The case passes only if both the value and the JSON type match, so 7 as float8 must come
    // back as 7.0 and not 7. Only the exact markers "NULL", "[null]" and "" become null; "Null"
    // and " " stay text. Integer text allows single underscores between digits, while "42.0" and
    // "1__0" fail. Floats truncate toward zero, so 42.9 gives 42 and -3.9 gives -3. Booleans
    // accept only 1, 0 and true/false, not 2 or 1.0. Type names are case-sensitive, so "INTEGER"
    // falls back to text.
    void converts_by_column_type() {
        struct Case {
            Json value;
            Json type;
            Json expected;
        };
        const std::vector<Case> cases = {
            {"NULL", "integer", nullptr},     {"[null]", "text", nullptr},     {"", "boolean", nullptr},
            {nullptr, "real", nullptr},       {"Null", "text", "Null"},        {" ", "text", " "},
            {"42", "int4", 42},               {" -7 ", "integer", -7},         {"1_000", "bigint", 1000},
            {"42.0", "integer", nullptr},     {"1__0", "integer", nullptr},    {42.9, "bigint", 42},
            {-3.9, "int2", -3},               {true, "smallint", 1},           {Json::array({1}), "int8", nullptr},
            {"3.25", "numeric", 3.25},        {7, "float8", 7.0},              {"abc", "real", nullptr},
            {" -0.5 ", "float4", -0.5},       {"1e3", "double precision", 1000.0},
            {"1_0.5", "real", 10.5},          {"-Infinity", "real", -HUGE_VAL},
            {"Yes", "boolean", true},         {"N", "boolean", false},         {" true", "boolean", nullptr},
            {1, "boolean", true},             {2, "boolean", nullptr},         {false, "boolean", false},
            {1.0, "boolean", nullptr},        {"5", "INTEGER", "5"},           {5, "varchar", "5"},
            {5, nullptr, "5"},                {2.5, "text", "2.5"},            {true, "jsonb", "True"},
            // Integers keep every digit, as Python's int does.
            {"123456789012345678901234567890", "bigint", big("123456789012345678901234567890")},
            {" -0012345678901234567890 ", "int8", big("-12345678901234567890")},
            {"-000", "integer", 0},
            {1e30, "integer", big("1000000000000000019884624838656")},
            {-9.3e18, "bigint", big("-9300000000000000000")},
            {big("-36893488147419103233"), "int4", big("-36893488147419103233")},
            {big("123456789012345678901234567890"), "float8", 1.2345678901234568e29},
            {big("123456789012345678901234567890"), "text", "123456789012345678901234567890"},
        };
        for (const Case& c : cases) {
            const Json got = convert_value_by_type(c.value, c.type);
            const std::string label = base_kit::py_repr(c.value) + " as " + c.type.dump() + " gave " + base_kit::py_repr(got);
            QVERIFY2(got == c.expected && got.type() == c.expected.type(), label.c_str());
        }
        // NaN text converts to a NaN float. A NaN value has no integer, so it becomes null,
        // whereas infinity raises ValueError.
        const Json nan = convert_value_by_type("nan", "double precision");
        QVERIFY(nan.is_number_float() && std::isnan(nan.get<double>()));
        QVERIFY(convert_value_by_type(std::nan(""), "integer").is_null());
        QVERIFY_EXCEPTION_THROWN(convert_value_by_type(HUGE_VAL, "integer"), base_kit::ValueError);
        // 10^400 exceeds the double range, so conversion to real raises with Python's own message.
        try {
            convert_value_by_type(big("1" + std::string(400, '0')), "real");
            QFAIL("no overflow");
        } catch (const base_kit::Error& e) {
            QCOMPARE(std::string(e.what()), std::string("int too large to convert to float"));
        }
    }

    // Integers beyond 64 bits follow Python's int: its name, text and exact comparisons.
    void long_integers_as_python_ints() {
        using namespace pack_loader;
        // 2^65, too large for 64 bits, still reports as a Python int.
        const Json two65 = big("36893488147419103232");
        QCOMPARE(py_type_name(two65), std::string("int"));
        QCOMPARE(py_str(big("-123456789012345678901234567890")), std::string("-123456789012345678901234567890"));
        QVERIFY(py_truthy(two65));
        QVERIFY(py_equal(two65, big("36893488147419103232")));
        // An int equals a float only when the float is exactly that value. The double 2^65 matches
        // 2^65 but not 2^65 + 1, and an int never equals a string.
        QVERIFY(py_equal(36893488147419103232.0, two65));
        QVERIFY(!py_equal(big("36893488147419103233"), 36893488147419103232.0));
        QVERIFY(!py_equal(two65, 5) && !py_equal(two65, true) && !py_equal(two65, "36893488147419103232"));
        QCOMPARE(py_float(two65), 36893488147419103232.0);
        QCOMPARE(py_int(-1e30), big("-1000000000000000019884624838656"));
    }
};

QTEST_GUILESS_MAIN(TestValueConversion)
#include "test_value_conversion.moc"
