// Pure parts of the export engine: safe names, the COPY CSV parser, the
// spooled buffer and the text forms of date-times.
#include "pack_writer.h"
#include "spool_buffer.h"
#include "text_forms.h"

#include "base_kit/errors.h"

#include "console_capture.h"
#include "disk_limits.h"
#include "failure_of.h"

#include <QtTest>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <malloc.h>

using namespace pack_writer;

namespace {

// NaN never equals NaN, so two NaNs count as the same here while every other value must compare
// equal.
bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// A reader over text that hands out at most `piece` bytes at a time, as a
// spool's blocks or its file would.
TextReader reader_of(const std::string& text, std::size_t piece)
{
    // Hands out at most min(max, piece) bytes starting at from, so small pieces make the parser
    // see lines split across reads; text is held by reference and must outlive the reader.
    return [&text, piece](std::uint64_t from, std::size_t max, std::string& scratch) {
        scratch = text.substr(std::size_t(from), std::min(max, piece));
        return std::string_view(scratch);
    };
}

// Tag ids compare exactly; times and values compare with same(), so NaN matches NaN.
bool same_samples(const SampleArray& a, const SampleArray& b)
{
    if (a.size() != b.size() || a.tag_id != b.tag_id)
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a.time_stamp[i], b.time_stamp[i]) || !same(a.value[i], b.value[i]))
            return false;
    return true;
}

// Bytes the allocator has handed out, mapped blocks included.
std::size_t heap_in_use()
{
    // glibc's mallinfo2: uordblks counts bytes in chunks in use, hblkhd bytes in separately mapped
    // blocks; large blocks are mapped and would be missed without it.
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

}  // namespace

class TestPackWriterForms : public QObject {
    Q_OBJECT
private slots:
    void safe_filename()
    {
        // Leading and trailing underscores and dots are stripped; a run of forbidden characters
        // and underscores becomes one underscore ("a_/_b" gives "a_b"); inner dots, spaces and
        // non-ASCII stay; if nothing remains the result is empty.
        const std::pair<const char*, const char*> cases[] = {
            {"", ""},
            {"_hyper_1_2_chunk", "hyper_1_2_chunk"},
            {"chunk/name", "chunk_name"},
            {"chunk\\name", "chunk_name"},
            {"chunk:name", "chunk_name"},
            {"chunk*name", "chunk_name"},
            {"chunk.name", "chunk.name"},
            {"a<>:\"|?*b", "a_b"},
            {"a_/_b", "a_b"},
            {"._.a..b._.", "a..b"},
            {"_./\\.", ""},
            {"标签 x", "标签 x"},
        };
        for (const auto& [in, out] : cases)
            QCOMPARE(create_safe_filename(in), std::string(out));
    }

    void csv_lines_to_samples()
    {
        const double nan = std::nan("");
        // Bad fields do not throw: in the last case "x" and "z" give NaN, "y" and 99999999999
        // (past int32) give tag −1, and 1e400 overflows to infinity; blank lines and CRLF are
        // skipped.
        struct Case {
            const char* text;
            std::vector<double> ts;
            std::vector<std::int32_t> tags;
            std::vector<double> values;
        } cases[] = {
            {"", {}, {}, {}},
            {"1753401600.5,7,1.25", {1753401600.5}, {7}, {1.25}},
            {" 1,2,NaN\r\n\n\n2,3,\"NaN\"\n3,4,-Infinity\n4,5,infinity \n",
             {1, 2, 3, 4}, {2, 3, 4, 5}, {nan, nan, -INFINITY, INFINITY}},
            {"x,y,z\n1e400,99999999999,1e-5", {nan, INFINITY}, {-1, -1}, {nan, 1e-5}},
        };
        for (const Case& c : cases) {
            // Fed whole and byte by byte: a line split across pieces parses the same.
            for (bool bytewise : {false, true}) {
                SampleCsvParser p;
                std::string_view t(c.text);
                if (bytewise)
                    for (std::size_t i = 0; i < t.size(); ++i)
                        p.feed(t.substr(i, 1));
                else
                    p.feed(t);
                SampleArray a = p.finish();
                QCOMPARE(a.size(), c.ts.size());
                QCOMPARE(a.tag_id, c.tags);
                for (std::size_t i = 0; i < a.size(); ++i) {
                    QVERIFY2(same(a.time_stamp[i], c.ts[i]), c.text);
                    QVERIFY2(same(a.value[i], c.values[i]), c.text);
                }
            }
        }
        // Two fields or four fields in a line must raise ValueError, whether from feed or from
        // finish.
        for (const char* bad : {"1,2\n", "1,2,3,4\n"}) {
            SampleCsvParser p;
            // The comma expression lets the exception come from either call.
            QVERIFY_EXCEPTION_THROWN((p.feed(bad), p.finish()), base_kit::ValueError);
        }
    }

    // Parsed in parts on several threads, from readers that hand out a few
    // bytes at a time, the text gives exactly what the one-pass parser gives;
    // of several bad lines, the first is reported.
    void csv_parsed_in_parts()
    {
        std::string text;
        for (int i = 0; i < 3000; ++i) {
            text += std::to_string(1753401600 + i) + "." + std::to_string(i % 10) + "," + std::to_string(i % 37) + "," +
                    (i % 11 == 0 ? "NaN" : i % 13 == 0 ? "\"NaN\"" : std::to_string(i * 0.25)) + "\n";
            if (i % 500 == 7)
                text += i % 1000 == 7 ? "\n" : " \r\n";
        }
        text += "1753404600,5,1.5";  // the last line has no line feed
        SampleCsvParser whole;
        whole.feed(text);
        const SampleArray expected = whole.finish();
        QCOMPARE(expected.size(), std::size_t(3001));
        // 4 × 3 × 2 = 24 combinations of thread count, window and piece size; 3-byte pieces split
        // nearly every line across reads.
        for (unsigned threads : {1u, 2u, 5u, 16u})
            for (std::size_t window : {std::size_t(1), std::size_t(7), std::size_t(4096)})
                for (std::size_t piece : {std::size_t(3), std::size_t(1) << 20}) {
                    const SampleArray parts = parse_sample_csv(text.size(), reader_of(text, piece), threads, window);
                    QVERIFY2(same_samples(parts, expected),
                             qPrintable(QString("threads %1, window %2, piece %3").arg(threads).arg(window).arg(piece)));
                }
        // Empty input gives an empty array for any thread count.
        QCOMPARE(parse_sample_csv(0, reader_of(text, 1), 4, 1).size(), std::size_t(0));

        std::string bad = text;
        // Each bad line goes in just after a line feed so it stands as a whole line; the
        // four-field line lands near the first quarter, before the two-field line near the middle,
        // so it is the first bad line.
        bad.insert(bad.find('\n', bad.size() / 2) + 1, "9,9\n");
        bad.insert(bad.find('\n', bad.size() / 4) + 1, "1,2,3,4\n");
        SampleCsvParser one_pass;
        const std::string first = failure_of([&] { one_pass.feed(bad), one_pass.finish(); });
        QCOMPARE(first, std::string("CSV行字段数不是3: 1,2,3,4"));
        // However the parts are divided between threads, the error reported is the first bad line
        // in the text, even if a later part fails sooner.
        for (unsigned threads : {1u, 3u, 8u})
            QCOMPARE(failure_of([&] { parse_sample_csv(bad.size(), reader_of(bad, 64), threads, 16); }), first);
    }

    // Past its limit the buffer moves into a file without a name; the content reads back unchanged.
    void spool_spills_to_unnamed_file()
    {
        QTemporaryDir tmp;
        // TMPDIR points at tmp so any file the spool creates would show up there.
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        std::string expected;
        {
            SpoolBuffer spool(100);
            for (int i = 0; i < 50; ++i) {
                std::string row = std::to_string(i) + ",1,2\n";
                spool.write(row.data(), row.size());
                expected += row;
                // Rows 0–9 take 6 bytes each and later rows 7, so after 15 rows the spool holds 95
                // bytes and the 16th row brings it to 102, past the limit of 100: spilled turns
                // true exactly then.
                QCOMPARE(spool.spilled(), expected.size() > 100);
            }
            // Hidden entries are listed too, so an empty listing means the spill file has no name
            // in the folder.
            QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
            std::string back;
            spool.read_all([&](std::string_view piece) { back.append(piece); });
            QCOMPARE(back, expected);
            // flush before read_at so the file holds every byte written; offsets 100 and 101 read
            // across the point where the spill began.
            spool.flush();
            std::string scratch;
            for (std::uint64_t from : {0, 3, 100, 101}) {
                const std::string_view at = spool.read_at(from, 9, scratch);
                QCOMPARE(std::string(at), expected.substr(std::size_t(from), 9));
            }
            // Reading at the end returns an empty view rather than failing.
            QVERIFY(spool.read_at(expected.size(), 9, scratch).empty());
        }
        qunsetenv("TMPDIR");
    }

    // In memory, read_at hands out the blocks' bytes from any offset.
    void spool_reads_at_any_offset()
    {
        // 20,000 rows of 1000 bytes stay in memory under the default limit, as the spilled check
        // below requires.
        SpoolBuffer spool;
        std::string expected;
        for (int i = 0; i < 20000; ++i) {
            const std::string row(1000, char('a' + i % 26));
            spool.write(row.data(), row.size());
            expected += row;
        }
        QVERIFY(!spool.spilled());
        std::string scratch;
        // Starts at 0, inside the first row and one byte before 8 MiB; read_at may return less
        // than asked, so the loop advances by what it got and relies on no empty piece before the
        // end.
        for (std::uint64_t start : {std::uint64_t(0), std::uint64_t(999), std::uint64_t(8 << 20) - 1}) {
            std::string back;
            for (std::uint64_t from = start; from < expected.size();) {
                const std::string_view piece = spool.read_at(from, std::size_t(3) << 20, scratch);
                QVERIFY(!piece.empty() && piece.size() <= (std::size_t(3) << 20));
                back.append(piece);
                from += piece.size();
            }
            QVERIFY(back == expected.substr(std::size_t(start)));
        }
    }

    // Filled up to its limit row by row, the text in memory takes no more
    // than the limit; past it the memory goes and the file takes over.
    void spool_memory_stays_under_limit()
    {
        QTemporaryDir tmp;
        // An odd limit, 48 MiB plus 12345 bytes, so the limit does not fall on a block boundary.
        const std::size_t limit = (std::size_t(48) << 20) + 12345;
        const std::string row = "1753315200.123456,17,0.123456789\n";
        const std::size_t base = heap_in_use();
        // Growth is measured from base; max keeps the subtraction from wrapping if the heap shrank
        // below its starting size.
        auto grown = [&] { return std::max(heap_in_use(), base) - base; };
        std::size_t peak = 0;
        {
            SpoolBuffer spool(limit);
            std::size_t written = 0;
            // Writes rows while the total stays within the limit, so the spool never spills in
            // this loop.
            for (; written + row.size() <= limit; written += row.size()) {
                spool.write(row.data(), row.size());
                // True once for every 64 KiB of rows written, so the heap is sampled often without
                // slowing the loop.
                if (written % (std::size_t(1) << 16) < row.size())
                    peak = std::max(peak, grown());
            }
            peak = std::max(peak, grown());
            // A peak below the bytes written means the allocator's statistics do not reflect these
            // allocations, and the test cannot judge memory.
            if (peak < written)
                QSKIP("the allocator keeps no statistics here (a sanitizer's allocator)");
            QVERIFY(!spool.spilled());
            // The allocator adds a few bytes of its own to each block.
            QVERIFY2(peak <= limit + 65536, (std::to_string(peak) + " bytes held for " + std::to_string(limit)).c_str());
            // TMPDIR is set only around the write that spills, since that write creates the file.
            qputenv("TMPDIR", tmp.path().toLocal8Bit());
            spool.write(row.data(), row.size());
            qunsetenv("TMPDIR");
            QVERIFY(spool.spilled());
            // After the spill, the in-memory blocks are released: less than 1 MiB of growth
            // remains.
            QVERIFY(grown() < (std::size_t(1) << 20));
            std::size_t back = 0;
            spool.read_all([&](std::string_view piece) { back += piece.size(); });
            // Everything written before and during the spill reads back, row count for row count.
            QCOMPARE(back, written + row.size());
        }
    }

    // A temporary location whose disk is full fails the platform test with
    // the system's reason, instead of reporting the file as written.
    void platform_test_on_full_disk()
    {
        test_support::SmallDisk disk(4096);
        if (!disk.mounted())
            QSKIP(disk.why().c_str());
        // Fills the small disk so the platform test's temporary file cannot be written.
        QFile filler(disk.filePath("filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        filler.write(QByteArray(4096, 'x'));
        QVERIFY(filler.flush());
        filler.close();
        qputenv("TMPDIR", disk.path().toLocal8Bit());
        test_support::ConsoleCapture console;
        bool ok = test_platform_compatibility();
        qunsetenv("TMPDIR");
        QVERIFY(!ok);
        // The file-created success line must never appear, and exactly one failure line must name
        // the system's ENOSPC reason.
        QCOMPARE(console.count("✓ 文件创建成功"), 0);
        QStringList failure = console.starting("✗ 平台兼容性测试失败: ");
        QCOMPARE(failure.size(), 1);
        QVERIFY2(failure[0].contains(std::strerror(ENOSPC)), failure[0].toUtf8().constData());
    }

    // The tests run with TZ=America/New_York; the server's texts carry +08.
    void date_time_forms()
    {
        // "+08" is widened to "+08:00", ".12" is padded to six digits, and an offset with seconds
        // keeps them.
        QCOMPARE(cell_date_time_text("2025-07-25 08:00:00+08"), std::string("2025-07-25 08:00:00+08:00"));
        QCOMPARE(cell_date_time_text("2025-07-25 08:00:00.12+08"), std::string("2025-07-25 08:00:00.120000+08:00"));
        QCOMPARE(cell_date_time_text("1900-01-01 00:00:00+08:05:43"), std::string("1900-01-01 00:00:00+08:05:43"));
        // Text without an offset stays without one.
        QCOMPARE(cell_date_time_text("2025-07-25 08:00:00.000001"), std::string("2025-07-25 08:00:00.000001"));
        QCOMPARE(cell_date_time_text("infinity"), std::string("infinity"));
        // Outside the years 1 to 9999 the server's own text stands, as it reads it back.
        for (const char* beyond : {"-infinity", "10000-01-01 07:59:59.999999+08", "294277-01-01 07:59:59.999999+08",
                                   "4714-11-24 08:05:43+08:05:43 BC", "0001-12-31 23:59:59.999999 BC"})
            QCOMPARE(cell_date_time_text(beyond), std::string(beyond));
        // The last representable moment of year 9999 is still reformatted, with its offset
        // widened.
        QCOMPARE(cell_date_time_text("9999-12-31 23:59:59.999999+08"), std::string("9999-12-31 23:59:59.999999+08:00"));

        // One parsed time in four forms: ISO with "T", console text with a space, a digits-only
        // file stamp, and a quoted timestamptz literal.
        DateTime chunk = parse_server_time("2025-07-24 08:00:00+08");
        QCOMPARE(iso_text(chunk), std::string("2025-07-24T08:00:00+08:00"));
        QCOMPARE(console_text(chunk), std::string("2025-07-24 08:00:00+08:00"));
        QCOMPARE(file_stamp(chunk), std::string("20250724_080000"));
        QCOMPARE(timestamptz_literal(chunk), std::string("'2025-07-24 08:00:00+08:00'"));

        // A window bound without offset is the workstation's local time.
        DateTime local = DateTime::from_civil({2025, 7, 25, 8, 0, 0, 250000});
        QCOMPARE(iso_text(local), std::string("2025-07-25T08:00:00.250000"));
        QCOMPARE(timestamptz_literal(local), std::string("'2025-07-25 08:00:00.250000-04:00'"));
        QCOMPARE(timestamptz_literal(DateTime::from_civil({2025, 1, 5, 8, 0, 0, 0})),
                 std::string("'2025-01-05 08:00:00-05:00'"));

        QCOMPARE(local_iso_from_epoch(1753401600.0), std::string("2025-07-24T20:00:00"));
        // Only six fractional digits are kept.
        QCOMPARE(local_iso_from_epoch(1753401600.1234565), std::string("2025-07-24T20:00:00.123456"));
        // 0.125 is exact in binary, so this tie rounds to the even digit and gives "0.12".
        QCOMPARE(two_decimals(0.125), std::string("0.12"));
        QCOMPARE(two_decimals(1.0), std::string("1.00"));
    }

    void plain_identifiers()
    {
        // Accepted: ASCII letters, digits and underscore, not starting with a digit; empty text,
        // punctuation, quotes and non-ASCII letters are refused.
        for (const char* ok : {"tags", "tag_id", "_x1"})
            QVERIFY(is_plain_identifier(ok));
        for (const char* bad : {"", "1a", "tags; DROP TABLE x", "a-b", "\"q\"", "tägs"})
            QVERIFY(!is_plain_identifier(bad));
    }
};

// Provides main() without a GUI application; the .moc include is needed for the Q_OBJECT class in
// this .cpp.
QTEST_GUILESS_MAIN(TestPackWriterForms)
#include "test_pack_writer_forms.moc"
