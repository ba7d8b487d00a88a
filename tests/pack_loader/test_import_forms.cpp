// Pure text rules of the import: COPY rows, file order keys, import types,
// member paths.
#include "copy_rows.h"
#include "import_program.h"
#include "package_unpack.h"
#include "tsdata_import.h"

#include "errors.h"
#include "py_text.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace pack_loader;

class TestImportForms : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs one sample with its expected COPY line: a UTC instant to the millisecond with
    // a "+00" offset, the tag, the value as the shortest digits that give back its
    // single-precision float (0.1f widened still prints 0.1, float max prints 3.4028235e+38), and
    // an empty last field; NaN of either sign becomes an empty field (null), while infinities
    // print as inf and -inf.
    void copy_rows_data() {
        QTest::addColumn<double>("time_stamp");
        QTest::addColumn<int>("tag");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("line");
        const double t0 = 1721894400.0;  // 2024-07-25 08:00:00 UTC
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("half second") << t0 + 0.5 << 7 << 1.5 << "2024-07-25T08:00:00.500+00,7,1.5,";
        // A fraction of half a millisecond prints as .000.
        QTest::newRow("half ms dropped") << 1753430400.0005 << 1 << 0.0 << "2025-07-25T08:00:00.000+00,1,0,";
        QTest::newRow("negative tag") << t0 << -3 << 2.0 << "2024-07-25T08:00:00.000+00,-3,2,";
        QTest::newRow("tiny keeps its digits") << t0 << 1 << 0.0000004 << "2024-07-25T08:00:00.000+00,1,4e-07,";
        QTest::newRow("tiny negative") << t0 << 1 << -0.0000004 << "2024-07-25T08:00:00.000+00,1,-4e-07,";
        QTest::newRow("seventh decimal kept") << t0 << 1 << 2.0000005 << "2024-07-25T08:00:00.000+00,1,2.0000005,";
        QTest::newRow("1e20") << t0 << 1 << 1e20 << "2024-07-25T08:00:00.000+00,1,1e+20,";
        QTest::newRow("widened float") << t0 << 1 << double(0.1f) << "2024-07-25T08:00:00.000+00,1,0.1,";
        QTest::newRow("float max") << t0 << 1 << double(std::numeric_limits<float>::max()) << "2024-07-25T08:00:00.000+00,1,3.4028235e+38,";
        QTest::newRow("nan is null") << t0 << 1 << nan << "2024-07-25T08:00:00.000+00,1,,";
        QTest::newRow("negative nan is null") << t0 << 1 << -nan << "2024-07-25T08:00:00.000+00,1,,";
        QTest::newRow("inf") << t0 << 1 << inf << "2024-07-25T08:00:00.000+00,1,inf,";
        QTest::newRow("-inf") << t0 << 1 << -inf << "2024-07-25T08:00:00.000+00,1,-inf,";
        // A quarter second before the epoch prints as 23:59:59.750 of the day before, so a
        // negative time counts back from the second before zero.
        QTest::newRow("before epoch") << -0.25 << 1 << 1.0 << "1969-12-31T23:59:59.750+00,1,1,";
        QTest::newRow("leap day") << 951782400.999 << 1 << 1.0 << "2000-02-29T00:00:00.999+00,1,1,";
    }
    // The array holds two samples and the call renders from index 1 to 2, so only the second
    // becomes a line; the first is skipped, and the expected text shows the line appended after
    // the existing "x" and ended by a line feed.
    void copy_rows() {
        QFETCH(double, time_stamp);
        QFETCH(int, tag);
        QFETCH(double, value);
        QFETCH(QString, line);
        SampleArray data;
        data.time_stamp = {0.0, time_stamp};
        data.tag_id = {0, tag};
        data.value = {0.0, value};
        std::string out = "x";
        append_copy_rows(out, data, 1, 2);
        QCOMPARE(QString::fromStdString(out), "x" + line + "\n");
    }

    // NaN, infinity and 1e13 seconds (some 317,000 years, past a four-digit year) have no
    // timestamp text, so rendering throws ValueError before anything is written.
    void copy_rows_refuse_unwritable_times() {
        for (double t : {std::nan(""), std::numeric_limits<double>::infinity(), 1e13}) {
            SampleArray data;
            data.time_stamp = {t};
            data.tag_id = {1};
            data.value = {1.0};
            std::string out;
            QVERIFY_EXCEPTION_THROWN(append_copy_rows(out, data, 0, 1), base_kit::ValueError);
        }
    }

    // What the server's float8 -> real cast refuses, both forms refuse, naming the value.
    void copy_rows_refuse_values_real_cannot_hold() {
        // Halfway cases that ties-to-even rounds to zero and to infinity.
        const double halfway_to_zero = std::ldexp(1.0, -150);
        // Float max is 2^128 - 2^104, so this value lies halfway between it and 2^128;
        // ties-to-even rounds it to infinity, just as 2^-150, half the smallest subnormal, rounds
        // to zero.
        const double halfway_to_inf = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
        // 1e300 and -1e39 overflow a real and 1e-50 underflows it; the message quotes the double's
        // own repr, not a rounded float.
        for (double v : {1e300, -1e39, 1e-50, -halfway_to_zero, halfway_to_inf}) {
            SampleArray data;
            data.time_stamp = {1753430400.0};
            data.tag_id = {1};
            data.value = {v};
            const std::string expected = "\"" + base_kit::float_repr(v) + "\" is out of range for type real";
            // Both renderers take the same arguments, so one loop checks that the UTC and the
            // local form refuse alike.
            for (auto render : {append_copy_rows, append_local_copy_rows}) {
                std::string out;
                try {
                    render(out, data, 0, 1);
                    // Reaching this line means no exception was thrown; the rendered text is shown
                    // as the failure.
                    QFAIL(qPrintable(QString::fromStdString(out)));
                } catch (const base_kit::ValueError& e) {
                    QCOMPARE(QString::fromStdString(e.what()), QString::fromStdString(expected));
                }
            }
        }
    }

    // The process zone is America/New_York.
    void local_copy_rows_data() {
        // The local form writes a space before the clock, shows microseconds only when they are
        // not zero, gives the offset as ±HH:MM and the value as its repr ("1.0", "-0.0", 1e15 in
        // full but 1e16 as 1e+16); the tag is always 7, from local_copy_rows.
        QTest::addColumn<double>("time_stamp");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("line");
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double t0 = 1753430400.0;  // 2025-07-25 08:00:00 UTC
        QTest::newRow("whole second") << t0 << 1.0 << "2025-07-25 04:00:00-04:00,7,1.0,";
        QTest::newRow("microseconds rounded") << t0 + 0.1234567 << 1e-07 << "2025-07-25 04:00:00.123457-04:00,7,1e-07,";
        QTest::newRow("half tie down") << 2.5e-06 << 1e16 << "1969-12-31 19:00:00.000002-05:00,7,1e+16,";
        // 2.5 and 1.5 microseconds both print as .000002: a tie goes to the even microsecond.
        QTest::newRow("half tie up") << 1.5e-06 << 1e15 << "1969-12-31 19:00:00.000002-05:00,7,1000000000000000.0,";
        // The same wall clock on both sides of the autumn change: only the offset tells them apart.
        QTest::newRow("before DST end") << 1730611800.0 << 0.0001 << "2024-11-03 01:30:00-04:00,7,0.0001,";
        QTest::newRow("after DST end") << 1730615400.5 << 9.999e-05 << "2024-11-03 01:30:00.500000-05:00,7,9.999e-05,";
        QTest::newRow("the float's shortest digits") << t0 << 0.1 + 0.2 << "2025-07-25 04:00:00-04:00,7,0.3,";
        QTest::newRow("negative zero") << t0 << -0.0 << "2025-07-25 04:00:00-04:00,7,-0.0,";
        QTest::newRow("negative nan is null") << t0 << -nan << "2025-07-25 04:00:00-04:00,7,,";
        QTest::newRow("-inf") << t0 << -inf << "2025-07-25 04:00:00-04:00,7,-inf,";
    }
    // Three samples are given and only the middle one is rendered, so the zeros on either side
    // must never reach the output.
    void local_copy_rows() {
        QFETCH(double, time_stamp);
        QFETCH(double, value);
        QFETCH(QString, line);
        SampleArray data;
        data.time_stamp = {0.0, time_stamp, 0.0};
        data.tag_id = {0, 7, 0};
        data.value = {0.0, value, 0.0};
        std::string out = "x";
        append_local_copy_rows(out, data, 1, 2);
        QCOMPARE(QString::fromStdString(out), "x" + line + "\n");
    }

    // The key is the leftmost run of eight digits, an underscore and six digits in the file name;
    // a stamp in the directory is ignored, a digit just before the run does not stop it, and
    // full-width digits count as digits. A name without a stamp keys by its base name.
    void file_order_keys_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");
        QTest::newRow("stamp") << "/tmp/x/chunk_20250801_120000.npz" << "20250801_120000";
        QTest::newRow("leftmost of two") << "a_20250102_030405_20240101_000000.npz" << "20250102_030405";
        QTest::newRow("nine digits") << "x120250801_120000.npz" << "20250801_120000";
        QTest::newRow("no stamp") << "dir_20250801_120000/plain.npz" << "plain.npz";
        QTest::newRow("full-width digits")
            << QString::fromUtf8("f_２０２５０８０１_１２００００.npz") << QString::fromUtf8("２０２５０８０１_１２００００");
    }
    void file_order_keys() {
        QFETCH(QString, path);
        QFETCH(QString, key);
        QCOMPARE(QString::fromStdString(extract_timestamp_from_filename(path.toStdString())), key);
    }

    // Only the lower-case ".zip" and ".json" endings are accepted; an upper-case or longer
    // extension, no extension and an empty name are all refused, with the name quoted in the
    // message.
    void import_types() {
        QCOMPARE(detect_import_type("a.json.zip"), std::string("complete"));
        QCOMPARE(detect_import_type("dir/config.json"), std::string("config_only"));
        for (const std::string bad : {"a.ZIP", "a.zipx", "noext", ""}) {
            try {
                detect_import_type(bad);
                QFAIL("accepted");
            } catch (const base_kit::ValueError& e) {
                QCOMPARE(std::string(e.what()), "不支持的文件格式: " + bad);
            }
        }
    }

    // Leading slashes, drive prefixes, "." and ".." are dropped, not resolved: "C:\win\..\z.json"
    // keeps "win" and yields "win/z.json", backslashes count as separators, a trailing slash goes,
    // and a path of only ".." parts becomes empty.
    void member_paths_stay_inside() {
        QCOMPARE(safe_member_path("/etc/passwd"), std::string("etc/passwd"));
        QCOMPARE(safe_member_path("../../x/./y.npz"), std::string("x/y.npz"));
        QCOMPARE(safe_member_path("C:\\win\\..\\z.json"), std::string("win/z.json"));
        QCOMPARE(safe_member_path("tsdata/"), std::string("tsdata"));
        QCOMPARE(safe_member_path("../.."), std::string());
    }
};

QTEST_GUILESS_MAIN(TestImportForms)
#include "test_import_forms.moc"
