/*
 * Tests base_kit's date and time code against the results Python's datetime gives. It covers
 * parsing server and ISO timestamp texts, the exact error text for bad ones, and spotting values
 * outside years 1 to 9999. It also covers strftime and isoformat output, day-count conversions,
 * float timestamps and local time. Each *_data table feeds the slot of the same name, which
 * fetches its columns. The local-time cases hold only with TZ set to America/New_York, which
 * initTestCase checks first.
 */
#include "date_time.h"

#include "errors.h"

#include <QtTest>
#include <cmath>
#include <cstdlib>

using base_kit::CivilTime;
using base_kit::DateTime;
using base_kit::Timespec;

// Lets CivilTime be a QTest data column in local_fold_and_gap_data.
Q_DECLARE_METATYPE(CivilTime)

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
// Offsets are given in seconds, so 8 * hour means +08:00.
constexpr int hour = 3600;
}  // namespace

class TestDateTime : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The zone the local-time cases below are written for.
        QCOMPARE(QByteArray(std::getenv("TZ")), QByteArray("America/New_York"));
    }

    // Server texts and ISO texts to Python's isoformat and to the instant.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("iso");
        QTest::addColumn<qint64>("micros");
        // A naive text counts its wall time as UTC for micros: 2024-01-01 00:00 is 1704067200 s,
        // plus 45296 s for 12:34:56, gives 1704112496.
        QTest::newRow("naive") << "2024-01-01 12:34:56" << "2024-01-01T12:34:56" << qint64(1704112496000000);
        // +08 moves the instant eight hours back: 1704112496 − 28800 = 1704083696.
        QTest::newRow("half second") << "2024-01-01 12:34:56.5+08" << "2024-01-01T12:34:56.500000+08:00" << qint64(1704083696500000);
        QTest::newRow("micro") << "2024-01-01 12:34:56.123456+08" << "2024-01-01T12:34:56.123456+08:00" << qint64(1704083696123456);
        QTest::newRow("half hour") << "2024-01-01 12:34:56+05:30" << "2024-01-01T12:34:56+05:30" << qint64(1704092696000000);
        // A zero seconds part of the offset is dropped from isoformat, while +05:30:15 on the next
        // row keeps it.
        QTest::newRow("negative seconds offset") << "1900-03-01 00:00:00-03:00:00" << "1900-03-01T00:00:00-03:00" << qint64(-2203880400000000);
        QTest::newRow("lmt offset") << "1900-03-01 00:00:00+05:30:15" << "1900-03-01T00:00:00+05:30:15" << qint64(-2203911015000000);
        // 23:59:59.999999 at −03 is 02:59:59.999999 UTC on 1970-01-01, that is 10799.999999 s
        // after the epoch.
        QTest::newRow("pre epoch fraction") << "1969-12-31 23:59:59.999999-03" << "1969-12-31T23:59:59.999999-03:00" << qint64(10799999999);
        QTest::newRow("iso T and Z") << "2024-02-29T00:00:00Z" << "2024-02-29T00:00:00+00:00" << qint64(1709164800000000);
        // The compact +0800 is accepted, and 08:00 at +08 is the same instant as midnight Z on the
        // row above.
        QTest::newRow("compact offset") << "2024-02-29T08:00:00+0800" << "2024-02-29T08:00:00+08:00" << qint64(1709164800000000);
        QTest::newRow("no seconds") << "2024-02-29 08:00" << "2024-02-29T08:00:00" << qint64(1709193600000000);
        QTest::newRow("date only") << "0001-01-01" << "0001-01-01T00:00:00" << qint64(-62135596800000000);
        QTest::newRow("last") << "9999-12-31 23:59:59.999999" << "9999-12-31T23:59:59.999999" << qint64(253402300799999999);
        QTest::newRow("blanks around") << " 2024-01-01 00:00:00+00 " << "2024-01-01T00:00:00+00:00" << qint64(1704067200000000);
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, iso);
        QFETCH(qint64, micros);
        DateTime d = base_kit::parse_timestamp(text.toStdString());
        QCOMPARE(q(d.isoformat()), iso);
        QCOMPARE(qint64(d.micros()), micros);
        // Parsing the isoformat output must give back an equal value.
        QCOMPARE(base_kit::parse_timestamp(d.isoformat()), d);
    }

    void parse_errors_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("infinity") << "infinity";
        QTest::newRow("-infinity") << "-infinity";
        // parse_timestamp rejects BC texts; beyond_calendar is what recognises them.
        QTest::newRow("bc") << "0044-03-15 12:00:00 BC";
        QTest::newRow("empty") << "";
        QTest::newRow("month 13") << "2024-13-01 00:00:00";
        // 2023 is no leap year, so February 29 is rejected.
        QTest::newRow("feb 30") << "2023-02-29 00:00:00";
        QTest::newRow("hour 24") << "2024-01-01 24:00:00";
        QTest::newRow("seven digits") << "2024-01-01 00:00:00.1234567";
        QTest::newRow("empty fraction") << "2024-01-01 00:00:00.";
        QTest::newRow("offset minutes") << "2024-01-01 00:00:00+08:60";
        QTest::newRow("trailing") << "2024-01-01 00:00:00x";
        QTest::newRow("short year") << "24-01-01";
    }
    void parse_errors()
    {
        QFETCH(QString, text);
        try {
            base_kit::parse_timestamp(text.toStdString());
            QFAIL("parsed");
        } catch (const base_kit::ValueError& e) {
            // Every failure carries the whole text quoted in the message, so an empty text yields
            // ''.
            QCOMPARE(QString::fromUtf8(e.what()), "Invalid isoformat string: '" + text + "'");
        }
    }

    void infinities()
    {
        // Infinities give 1 or −1, and any ordinary timestamp gives 0.
        QCOMPARE(base_kit::pg_infinity("infinity"), 1);
        QCOMPARE(base_kit::pg_infinity("-infinity"), -1);
        QCOMPARE(base_kit::pg_infinity("2024-01-01 00:00:00+00"), 0);
    }

    // The server's texts of values that have no DateTime, and their neighbours that do.
    void beyond_calendar_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("beyond");
        QTest::newRow("infinity") << "infinity" << true;
        QTest::newRow("-infinity") << "-infinity" << true;
        // The written year decides: 07:59:59.999999+08 of year 10000 is still 9999-12-31 in UTC,
        // yet counts as beyond, just as year 1 at +08:05:43 on the first ordinary row stays
        // ordinary.
        QTest::newRow("year 10000 at +08") << "10000-01-01 07:59:59.999999+08" << true;
        QTest::newRow("largest") << "294277-01-01 07:59:59.999999+08" << true;
        QTest::newRow("bc") << "4714-11-24 08:05:43+08:05:43 BC" << true;
        QTest::newRow("bc date") << "0044-03-15 BC" << true;
        QTest::newRow("bc without zone") << "0001-12-31 23:59:59.999999 BC" << true;
        QTest::newRow("year 10000 date") << "10000-01-01" << true;
        QTest::newRow("last ordinary") << "9999-12-31 23:59:59.999999+08" << false;
        QTest::newRow("first ordinary") << "0001-01-01 08:05:43+08:05:43" << false;
        QTest::newRow("date") << "2025-07-25" << false;
        QTest::newRow("year 1 in five digits") << "00001-01-01" << false;
        // Texts that are no timestamp at all are not beyond. Only texts of ten characters or more
        // are parsed afterwards, so this row and the empty one are never parsed.
        QTest::newRow("garbage digits") << "123456" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("BC alone") << "BC" << false;
    }
    void beyond_calendar()
    {
        QFETCH(QString, text);
        QFETCH(bool, beyond);
        QCOMPARE(base_kit::beyond_calendar(text.toStdString()), beyond);
        if (!beyond && text.size() >= 10)
            base_kit::parse_timestamp(text.toStdString());
    }

    void formats()
    {
        DateTime d = DateTime::from_civil({1969, 12, 31, 23, 59, 59, 999999}, -3 * hour);
        // %j is 365 since 1969 has no leap day; %y gives 69 and %% a single percent sign.
        QCOMPARE(q(d.strftime("%Y%m%d_%H%M%S %z %j %f %y%%")), "19691231_235959 -0300 365 999999 69%");
        // An unknown directive such as %q stays as written.
        QCOMPARE(q(d.strftime("%Y-%m-%d %H:%M:%S%q")), "1969-12-31 23:59:59%q");
        // A naive value has no offset, so %z is empty.
        QCOMPARE(q(d.naive().strftime("[%z]")), "[]");
        // An offset with seconds prints all six digits.
        QCOMPARE(q(DateTime::from_civil({1900, 3, 1}, 5 * hour + 30 * 60 + 15).strftime("%z")), "+053015");
        DateTime half = DateTime::from_civil({2024, 1, 1, 12, 0, 0, 500000}, 0);
        // milliseconds keeps the first three digits of the fraction; seconds on the next line
        // drops the fraction.
        QCOMPARE(q(half.isoformat('T', Timespec::milliseconds)), "2024-01-01T12:00:00.500+00:00");
        QCOMPARE(q(half.isoformat(' ', Timespec::seconds)), "2024-01-01 12:00:00+00:00");
        // microseconds writes the fraction even when it is zero.
        QCOMPARE(q(DateTime::from_civil({2024, 1, 1, 12}, 0).isoformat(' ', Timespec::microseconds)),
                 "2024-01-01 12:00:00.000000+00:00");
        QCOMPARE(d.civil(), (CivilTime{1969, 12, 31, 23, 59, 59, 999999}));
        // The same instant seen at +08: 02:59:59.999999 UTC plus eight hours is 10:59:59.999999 on
        // the next day.
        QCOMPARE(d.with_offset(8 * hour).civil(), (CivilTime{1970, 1, 1, 10, 59, 59, 999999}));
    }

    void civil_days_round_trip()
    {
        // Every day across four centuries, both sides of the epoch and 2000's leap rule.
        for (std::int64_t days = -150000; days < 150000; days += 1) {
            int y, m, d;
            base_kit::civil_from_days(days, y, m, d);
            QVERIFY(base_kit::days_from_civil(y, m, d) == days);
        }
        // 2000 is divisible by 400, so February 29 exists and the gap is 2 days; 1900 is not, so
        // its gap is 1.
        QCOMPARE(base_kit::days_from_civil(2000, 3, 1) - base_kit::days_from_civil(2000, 2, 28), std::int64_t(2));
        QCOMPARE(base_kit::days_from_civil(1900, 3, 1) - base_kit::days_from_civil(1900, 2, 28), std::int64_t(1));
    }

    // datetime.fromtimestamp(t, tz) and its local form, checked against Python.
    void timestamps_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("utc");
        QTest::addColumn<QString>("local");
        QTest::newRow("half micro") << 1.0000005 << "1970-01-01T00:00:01.000001+00:00" << "1969-12-31T19:00:01.000001-05:00";
        QTest::newRow("below half") << 1.0000015 << "1970-01-01T00:00:01.000001+00:00" << "1969-12-31T19:00:01.000001-05:00";
        QTest::newRow("negative") << -1.5 << "1969-12-31T23:59:58.500000+00:00" << "1969-12-31T18:59:58.500000-05:00";
        QTest::newRow("micros") << 1700000000.123456 << "2023-11-14T22:13:20.123456+00:00" << "2023-11-14T17:13:20.123456-05:00";
        // The tiny negative value rounds to the epoch itself, not to a negative fraction.
        QTest::newRow("tiny negative") << -5e-07 << "1970-01-01T00:00:00+00:00" << "1969-12-31T19:00:00-05:00";
        // 1e9 s is 2001-09-09T01:46:40 UTC, and .9999996 rounds up into the next whole second. The
        // local value shows −04:00 because September falls in summer time.
        QTest::newRow("carry") << 1e9 + 0.9999996 << "2001-09-09T01:46:41+00:00" << "2001-09-08T21:46:41-04:00";
        QTest::newRow("1940") << -946728000.0 << "1940-01-01T12:00:00+00:00" << "1940-01-01T07:00:00-05:00";
    }
    void timestamps()
    {
        QFETCH(double, seconds);
        QFETCH(QString, utc);
        QFETCH(QString, local);
        QCOMPARE(q(DateTime::from_timestamp(seconds, 0).isoformat()), utc);
        QCOMPARE(q(DateTime::from_timestamp(seconds).isoformat()), local);
        // Going through the float timestamp and back must give the same text.
        DateTime back = DateTime::from_timestamp(DateTime::from_timestamp(seconds, 0).timestamp(), 0);
        QCOMPARE(q(back.isoformat()), utc);
    }

    void timestamp_values()
    {
        QCOMPARE(DateTime::from_civil({1969, 12, 31, 23, 59, 59, 999999}, -3 * hour).timestamp(), 10799.999999);
        QCOMPARE(DateTime::from_civil({2024, 1, 1, 12, 34, 56}, 8 * hour).timestamp(), 1704083696.0);
        // A naive value is local wall time.
        QCOMPARE(DateTime::from_civil({2024, 7, 1, 12}).timestamp(), 1719849600.0);
        QVERIFY_EXCEPTION_THROWN(DateTime::from_timestamp(std::nan(""), 0), base_kit::ValueError);
        // 1e20 seconds is far past year 9999, so from_timestamp throws.
        QVERIFY_EXCEPTION_THROWN(DateTime::from_timestamp(1e20, 0), base_kit::ValueError);
    }

    void local_time()
    {
        DateTime winter = DateTime::from_local_civil({2024, 1, 15, 12});
        QCOMPARE(q(winter.isoformat()), "2024-01-15T12:00:00-05:00");
        DateTime summer = DateTime::from_local_civil({2024, 7, 1, 12, 0, 0, 250});
        QCOMPARE(q(summer.isoformat()), "2024-07-01T12:00:00.000250-04:00");
        // local_offset_at takes an instant in microseconds and returns seconds.
        QCOMPARE(base_kit::local_offset_at(summer.micros()), -4 * hour);
        DateTime shanghai = base_kit::parse_timestamp("2024-07-02 00:00:00.000250+08");
        // Midnight on July 2 at +08 and noon on July 1 at −04 are the same instant.
        QCOMPARE(shanghai.micros(), summer.micros());
        QCOMPARE(q(shanghai.to_local().isoformat()), "2024-07-01T12:00:00.000250-04:00");
        QCOMPARE(q(DateTime::from_civil({2024, 1, 15, 12}).to_local().isoformat()), "2024-01-15T12:00:00-05:00");
        // naive() drops the offset and keeps the wall time.
        QCOMPARE(q(shanghai.naive().isoformat()), "2024-07-02T00:00:00.000250");

        DateTime now = DateTime::now_local();
        DateTime now_utc = DateTime::now_utc();
        // Both values count the same kind of instant, so the difference is only the time between
        // the two calls, under five seconds.
        QVERIFY(now_utc.micros() - now.micros() >= 0 && now_utc.micros() - now.micros() < 5000000);
        // The local offset of now is the zone's offset at that very instant.
        QCOMPARE(now.offset().value(), base_kit::local_offset_at(now.micros()));
    }

    // A repeated or skipped wall time resolves as Python's timestamp() with fold=0,
    // whichever conversion ran before it.
    void local_fold_and_gap_data()
    {
        QTest::addColumn<CivilTime>("before");
        QTest::addColumn<CivilTime>("wall");
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("iso");
        const CivilTime winter{2026, 1, 15, 12}, summer{2026, 7, 1, 12};
        // In this zone 01:30 on 2026-11-01 occurs twice and 02:30 on 2026-03-08 never occurs, as
        // the expected offsets below show.
        const CivilTime repeated{2026, 11, 1, 1, 30}, skipped{2026, 3, 8, 2, 30};
        // Gives the instant of a wall time read at one fixed offset.
        const auto at = [](const CivilTime& c, int offset) { return qint64(DateTime::from_civil(c, offset).micros()); };
        const struct {
            const char* name;
            CivilTime wall;
            qint64 micros;
            const char* iso;
        } cases[] = {
            {"repeated hour: earlier instant", repeated, at(repeated, -4 * hour), "2026-11-01T01:30:00-04:00"},
            {"repeated hour, fraction", {2026, 11, 1, 1, 59, 59, 999999}, at({2026, 11, 1, 1, 59, 59, 999999}, -4 * hour),
             "2026-11-01T01:59:59.999999-04:00"},
            {"after the repeated hour", {2026, 11, 1, 2}, at({2026, 11, 1, 2}, -5 * hour), "2026-11-01T02:00:00-05:00"},
            {"skipped hour: offset before the gap", skipped, at(skipped, -5 * hour), "2026-03-08T03:30:00-04:00"},
            {"gap start", {2026, 3, 8, 2}, at({2026, 3, 8, 2}, -5 * hour), "2026-03-08T03:00:00-04:00"},
            {"just before the gap", {2026, 3, 8, 1, 59, 59}, at({2026, 3, 8, 1, 59, 59}, -5 * hour),
             "2026-03-08T01:59:59-05:00"},
        };
        for (const auto& c : cases) {
            // Each case runs once after a winter conversion and once after a summer one, so state
            // left by the previous local conversion would show as a wrong result.
            QTest::addRow("%s after winter", c.name) << winter << c.wall << c.micros << c.iso;
            QTest::addRow("%s after summer", c.name) << summer << c.wall << c.micros << c.iso;
        }
    }
    void local_fold_and_gap()
    {
        QFETCH(CivilTime, before);
        QFETCH(CivilTime, wall);
        QFETCH(qint64, micros);
        QFETCH(QString, iso);
        // The result is thrown away; the call only sets up the preceding conversion.
        DateTime::from_local_civil(before);
        const DateTime d = DateTime::from_local_civil(wall);
        QCOMPARE(qint64(d.micros()), micros);
        QCOMPARE(q(d.isoformat()), iso);
        DateTime::from_local_civil(before);
        // A naive wall time converted with to_local must settle on the same instant as
        // from_local_civil.
        QCOMPARE(qint64(DateTime::from_civil(wall).to_local().micros()), micros);
        DateTime::from_local_civil(before);
        // The timestamp of a naive value treats it as local wall time and must agree with the
        // instant above.
        QCOMPARE(DateTime::from_civil(wall).timestamp(), double(micros) / 1e6);
    }

    void invalid_values()
    {
        QVERIFY_EXCEPTION_THROWN(DateTime::from_civil({2023, 2, 29}), base_kit::ValueError);
        // An offset of a full day is rejected; 24 * hour is one step too far.
        QVERIFY_EXCEPTION_THROWN(DateTime::from_civil({2024, 1, 1}, 24 * hour), base_kit::ValueError);
        // Year 0 is outside the calendar and rejected.
        QVERIFY_EXCEPTION_THROWN(DateTime::from_civil({0, 1, 1}), base_kit::ValueError);
    }
};

// No QApplication is created for these tests.
QTEST_APPLESS_MAIN(TestDateTime)
#include "test_date_time.moc"
