/*
 * Tests the ZIP and NPY readers against archives and arrays built in memory by the fixtures, some
 * of them damaged. ZipReader is constructed over a QIODevice, lists entries, finds a member by
 * name and reads it under a size cap. Construction throws ZipNotArchiveError for bytes it refuses
 * as an archive. Faults of one member surface as ZipMemberDamagedError naming it, through both
 * first_damaged_member and read_member, and the other members still read. parse_npy turns NPY
 * bytes into an NpyArray that npy_to_doubles and npy_to_int32s convert, and bad headers or data
 * throw base_kit::ValueError.
 */
#include "failure_of.h"
#include "npy_reader.h"
#include "npz_fixtures.h"
#include "zip_reader.h"

#include <QBuffer>
#include <QtTest>

using namespace pack_format;

namespace {

// Counts the reads that reach the bytes, each a system call for a file.
class CountingBuffer : public QBuffer {
public:
    using QBuffer::QBuffer;
    // Counts readData calls: the reads that get past QIODevice's own buffering to the bytes.
    int reads = 0;

protected:
    qint64 readData(char* data, qint64 size) override {
        ++reads;
        return QBuffer::readData(data, size);
    }
};

}  // namespace

class TestReading : public QObject {
    Q_OBJECT

private slots:
    void lists_members_in_directory_order_and_reads_both_methods() {
        // Plain and ZIP64 archives must give the same listing and the same contents.
        for (const bool zip64 : {false, true}) {
            // A directory entry, a deflated member and a stored member cover both methods. 5000
            // repeated bytes deflate to fewer than 5000.
            QByteArray bytes = fixtures::zip({{"config/", ""},
                                              {"config/a.json", std::string(5000, 'a'), true},
                                              {"b.bin", "stored bytes", false}},
                                             zip64);
            QBuffer buffer(&bytes);
            ZipReader zip(&buffer);
            QCOMPARE(zip.entries().size(), std::size_t{3});
            QCOMPARE(zip.entries()[0].name, std::string("config/"));
            QVERIFY(zip.entries()[0].is_directory());
            QCOMPARE(zip.entries()[1].uncompressed_size, std::uint64_t{5000});
            QVERIFY(zip.entries()[1].compressed_size < 5000);
            // The cap of 1 << 20 bytes is far above both members.
            QCOMPARE(zip.read_member(*zip.find("config/a.json"), 1 << 20), std::string(5000, 'a'));
            QCOMPARE(zip.read_member(*zip.find("b.bin"), 1 << 20), std::string("stored bytes"));
            // A sound archive has no damaged member, so the optional is empty.
            QVERIFY(!zip.first_damaged_member());
        }
    }

    void refuses_bytes_that_are_no_archive() {
        // Empty bytes, JSON text and 100 'P' bytes must all fail construction.
        for (const QByteArray& junk : {QByteArray(), QByteArray("{\"tables\": {}}"), QByteArray(100, 'P')}) {
            QByteArray bytes = junk;
            QBuffer buffer(&bytes);
            QVERIFY_EXCEPTION_THROWN(ZipReader zip(&buffer), ZipNotArchiveError);
        }
    }

    // The ZIP library reads an extra field past the end a few bytes at a
    // time, tens of thousands of times; such an entry is refused first, in
    // a few reads. Sound entries with extra fields and comments still read.
    void refuses_directory_entries_running_past_the_end_in_few_reads() {
        using fixtures::EntryLength;
        // Two stored members make a sound archive; the cases then overstate lengths in its
        // directory entries.
        const QByteArray sound = fixtures::zip({{"a.txt", "fine", false}, {"tsdata/b.npz", std::string(550, 'b'), false}});
        const struct {
            const char* label;
            QByteArray bytes;
        } cases[] = {
            {"lone entry, extra 65535", fixtures::lone_entry_with_long_extra()},
            {"extra 25965 on the last entry", fixtures::with_entry_length(sound, "tsdata/b.npz", EntryLength::extra, 25965)},
            {"extra on the first entry", fixtures::with_entry_length(sound, "a.txt", EntryLength::extra, 65535)},
            {"name past the end", fixtures::with_entry_length(sound, "tsdata/b.npz", EntryLength::name, 60000)},
            {"comment past the end", fixtures::with_entry_length(sound, "tsdata/b.npz", EntryLength::comment, 60000)},
            {"end record counting no entries", fixtures::uncounted_long_extra(fixtures::EndRecord::zero_count)},
            {"ZIP64 offset wrapping around", fixtures::uncounted_long_extra(fixtures::EndRecord::zip64_wrapped)},
        };
        // The sizes are pinned, so the hand-built archives keep the shapes the cases rely on.
        QCOMPARE(fixtures::lone_entry_with_long_extra().size(), 69);
        QCOMPARE(fixtures::uncounted_long_extra(fixtures::EndRecord::zero_count).size(), 116);
        QCOMPARE(fixtures::uncounted_long_extra(fixtures::EndRecord::zip64_wrapped).size(), 170);
        for (const auto& c : cases) {
            QByteArray bytes = c.bytes;
            CountingBuffer buffer(&bytes);
            QVERIFY_EXCEPTION_THROWN(ZipReader zip(&buffer), ZipNotArchiveError);
            // Fewer than 50 reads shows that the entry is refused from its lengths rather than
            // read through.
            QVERIFY2(buffer.reads < 50, (std::string(c.label) + ": " + std::to_string(buffer.reads) + " reads").c_str());
        }
        // An extra field inside the directory is no fault: one empty sub-field.
        QByteArray bytes = fixtures::zip({{"a.txt", "fine", false}});
        const int entry = fixtures::header_offset(bytes, "a.txt", true);
        // Four bytes, a sub-field header with zero data length, are inserted after the entry's
        // 46-byte fixed part and its 5-byte name.
        bytes.insert(entry + 46 + 5, QByteArray("\x01\xca\x00\x00", 4));
        // The entry's extra length and the end record's directory size both grow by 4, so the
        // archive stays consistent.
        bytes = fixtures::with_entry_length(bytes, "a.txt", EntryLength::extra, 4);
        const int end = bytes.indexOf(QByteArray("PK\x05\x06", 4));
        bytes[end + 12] = static_cast<char>(bytes[end + 12] + 4);  // directory size
        CountingBuffer buffer(&bytes);
        ZipReader zip(&buffer);
        // An entry with an in-bounds extra field opens and reads normally.
        QCOMPARE(zip.read_member(*zip.find("a.txt"), 100), std::string("fine"));
    }

    void names_a_member_whose_crc_fails() {
        QByteArray bytes = fixtures::with_bad_crc(
            fixtures::zip({{"ok.txt", "fine", false}, {"bad.txt", "payload to damage", false}}), "bad.txt");
        QBuffer buffer(&bytes);
        ZipReader zip(&buffer);
        // The stored member's first data byte has its low bit flipped, so its CRC check fails.
        QCOMPARE(zip.first_damaged_member().value_or(""), std::string("bad.txt"));
        // Reading the damaged member throws, yet the sound member beside it still reads.
        QVERIFY_EXCEPTION_THROWN(zip.read_member(*zip.find("bad.txt"), 1 << 20), ZipMemberDamagedError);
        QCOMPARE(zip.read_member(*zip.find("ok.txt"), 1 << 20), std::string("fine"));
    }

    // Every fault of one member is a damaged member, named like the CRC case.
    void every_member_fault_names_the_member() {
        using fixtures::HeaderField;
        // Each case pairs a sound ok.txt with one faulty data.bin.
        const auto archive = [](const fixtures::Member& bad) {
            return fixtures::zip({{"ok.txt", "fine", false}, bad});
        };
        const fixtures::Member stored{"data.bin", "stored payload", false};
        const fixtures::Member deflated{"data.bin", std::string(4000, 'x') + "tail", true};
        // Each case carries the exact message read_member must throw. A stream of 5 bytes declared
        // as 4096 gives a length mismatch, while one of 5000 declared as 4096 is reported as a CRC
        // failure.
        const struct {
            const char* label;
            QByteArray bytes;
            const char* text;
        } cases[] = {
            {"corrupt stream", fixtures::with_corrupt_stream(archive(deflated), "data.bin"),
             "读取ZIP成员失败 data.bin: 压缩数据流损坏"},
            {"method 12", fixtures::with_header_field(archive(stored), "data.bin", HeaderField::method, 12),
             "不支持的压缩方法 12: data.bin"},
            {"encrypted", fixtures::with_header_field(archive(stored), "data.bin", HeaderField::flags, 1),
             "ZIP成员已加密，无法读取: data.bin"},
            {"shorter than declared", archive({"data.bin", "short", true, 4096}),
             "ZIP成员数据长度与目录不符: data.bin (解压得到 5 字节，目录声明 4096 字节)"},
            {"longer than declared", archive({"data.bin", std::string(5000, 'y'), true, 4096}),
             "ZIP成员CRC-32校验失败: data.bin"},
        };
        for (const auto& c : cases) {
            QByteArray bytes = c.bytes;
            QBuffer buffer(&bytes);
            ZipReader zip(&buffer);
            QVERIFY2(zip.first_damaged_member().value_or("") == "data.bin", c.label);
            try {
                zip.read_member(*zip.find("data.bin"), 1 << 20);
                QFAIL(c.label);
            } catch (const ZipMemberDamagedError& e) {
                QCOMPARE(std::string(e.what()), std::string(c.text));
                QCOMPARE(e.member(), std::string("data.bin"));
            }
            // One damaged member leaves the archive usable for the sound one.
            QCOMPARE(zip.read_member(*zip.find("ok.txt"), 1 << 20), std::string("fine"));
        }
    }

    void refuses_members_above_the_cap() {
        QByteArray bytes = fixtures::zip({{"big", std::string(2048, 'z')}});
        QBuffer buffer(&bytes);
        ZipReader zip(&buffer);
        // 2048 bytes against a cap of 1024 fail with the general base_kit::Error.
        QVERIFY_EXCEPTION_THROWN(zip.read_member(zip.entries()[0], 1024), base_kit::Error);
    }

    void reads_npy_versions_byte_orders_and_types() {
        const std::vector<double> expected = {1.5, -2.0, 3.25};
        struct Case {
            const char* label;
            std::string bytes;
        };
        // The three versions differ in the width of the header length field. Both byte orders and
        // both float widths must decode to the same doubles.
        const std::vector<Case> cases = {
            {"v1 <f8", fixtures::npy("<f8", "(3,)", fixtures::raw_of(expected), 1)},
            {"v2 <f8", fixtures::npy("<f8", "(3,)", fixtures::raw_of(expected), 2)},
            {"v3 <f8", fixtures::npy("<f8", "(3,)", fixtures::raw_of(expected), 3)},
            {"v1 >f8", fixtures::npy(">f8", "(3,)", fixtures::raw_of(expected, true), 1)},
            {"v1 <f4", fixtures::npy("<f4", "(3,)", fixtures::raw_of(std::vector<float>{1.5f, -2.0f, 3.25f}))},
            {"v1 >f4", fixtures::npy(">f4", "(3,)", fixtures::raw_of(std::vector<float>{1.5f, -2.0f, 3.25f}, true))},
        };
        for (const Case& c : cases) {
            const NpyArray a = parse_npy(c.bytes);
            std::vector<double> values;
            npy_to_doubles(a, values);
            QVERIFY2(values == expected, c.label);
        }
        // Big-endian 16-bit integers widen to int32 with their sign kept: -7 and 300.
        const std::string int_bytes =
            fixtures::npy(">i2", "(2,)", fixtures::raw_of(std::vector<std::int16_t>{-7, 300}, true));
        const NpyArray ints = parse_npy(int_bytes);
        std::vector<std::int32_t> tags;
        npy_to_int32s(ints, tags);
        QCOMPARE(tags, (std::vector<std::int32_t>{-7, 300}));
        // Whole floats are tag ids; a fraction is refused, never cut off.
        const std::string float_bytes = fixtures::npy_f8({3.0, -2.0});
        // Whole float values convert: 3.0 and -2.0 become 3 and -2.
        npy_to_int32s(parse_npy(float_bytes), tags);
        QCOMPARE(tags, (std::vector<std::int32_t>{3, -2}));
        const std::string fraction_bytes = fixtures::npy_f8({2.0, -2.9});
        // -2.9 is refused, with its value in the message, rather than truncated to -2.
        QCOMPARE(failure_of([&] { npy_to_int32s(parse_npy(fraction_bytes), tags); }),
                 std::string("tag_id 不是整数: -2.9"));
        const std::string huge_bytes = fixtures::npy_f8({1e12});
        // 1e12 is whole but does not fit in int32, so converting element 0 is refused.
        QVERIFY_EXCEPTION_THROWN(npy_as_int32(parse_npy(huge_bytes), 0), base_kit::ValueError);
    }

    void refuses_unsafe_or_inconsistent_arrays() {
        // Each array must be refused with base_kit::ValueError: Python objects, data shorter or
        // longer than the shape, a shape far too large for 8 bytes of data, a complex type, a
        // descr that closes its quote to add further header keys, and ZIP bytes.
        const std::vector<std::pair<const char*, std::string>> cases = {
            {"object array", fixtures::npy("|O", "(1,)", std::string(8, '\0'))},
            {"data shorter than shape", fixtures::npy("<f8", "(4,)", fixtures::raw_of(std::vector<double>{1, 2}))},
            {"data longer than shape", fixtures::npy("<f8", "(1,)", fixtures::raw_of(std::vector<double>{1, 2}))},
            {"huge shape", fixtures::npy("<f8", "(4611686018427387904, 8)", std::string(8, '\0'))},
            {"unknown type", fixtures::npy("<c16", "(1,)", std::string(16, '\0'))},
            {"code in header", fixtures::npy("<f8', 'x': __import__('os').system('true'), 'y': '", "(1,)", std::string(8, '\0'))},
            {"not npy", std::string("PK\x03\x04 not an array")},
        };
        for (const auto& [label, bytes] : cases) {
            bool refused = false;
            try {
                parse_npy(bytes);
            } catch (const base_kit::ValueError&) {
                refused = true;
            }
            QVERIFY2(refused, label);
        }
    }

    void refuses_structured_arrays() {
        // Built by hand because npy() quotes descr as a string, while a list descr describes a
        // structured array. A single length byte works because this version-1 header is shorter
        // than 256 bytes.
        std::string header = "{'descr': [('a', '<f8')], 'fortran_order': False, 'shape': (1,), }\n";
        const std::string bytes = std::string("\x93NUMPY\x01\x00", 8) + char(header.size()) + '\0' + header +
                                  std::string(8, '\0');
        QVERIFY_EXCEPTION_THROWN(parse_npy(bytes), base_kit::ValueError);
    }
};

QTEST_GUILESS_MAIN(TestReading)
#include "test_reading.moc"
