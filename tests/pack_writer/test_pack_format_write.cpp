// The writing half of pack_format: NPY headers, block-parallel deflate, NPZ
// archives and ZIP members, read back through QuaZip and unzip.
#include "base_kit/errors.h"
#include "pack_format/deflate_blocks.h"
#include "pack_format/npy_format.h"
#include "pack_format/npy_writer.h"
#include "pack_format/zip_writer.h"

#include "bounded_child.h"
#include "disk_limits.h"

#include <QtTest>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

using namespace pack_format;

namespace {

std::string inflate_raw(const std::string& packed, std::size_t expected)
{
    std::string out(expected + 16, '\0');
    z_stream zs{};
    // A negative window-bits value makes zlib read raw deflate with no zlib header or Adler
    // trailer, which is the form the writers' blocks take.
    inflateInit2(&zs, -MAX_WBITS);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = uInt(packed.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    // One call with Z_FINISH returns Z_STREAM_END only when the final block was read and its
    // output fit. The buffer has 16 bytes of slack beyond the expected size. Output longer than
    // the slack leaves the stream unfinished and throws. Output within the slack still fails the
    // callers' equality check.
    int rc = inflate(&zs, Z_FINISH);
    // The string is cut to what was produced before the end check. A short result then compares
    // unequal rather than carrying trailing zeros.
    out.resize(zs.total_out);
    inflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("inflate did not reach the end of the stream");
    return out;
}

// One entry as read back: the name, permissions and time come from QuaZip's central-directory
// info, and the bytes from reading the member itself.
struct Member {
    QString name;
    QByteArray bytes;
    QFileDevice::Permissions permissions;
    QDateTime time;
};

// Reads every member; QuaZip checks each CRC on close.
std::vector<Member> read_zip(QIODevice* device)
{
    // QuaZip works on a device the caller owns, so a QFile package and an in-memory QBuffer NPZ go
    // through the same reading path.
    QuaZip zip(device);
    if (!zip.open(QuaZip::mdUnzip))
        throw std::runtime_error("not a ZIP container");
    std::vector<Member> members;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFile f(&zip);
        QuaZipFileInfo64 info;
        zip.getCurrentFileInfo(&info);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("member does not open");
        QByteArray bytes = f.readAll();
        // QuaZip compares the CRC when the member closes. A mismatch shows up in getZipError
        // afterwards, not in readAll.
        f.close();
        if (f.getZipError() != UNZ_OK)
            throw std::runtime_error("CRC error in " + info.name.toStdString());
        members.push_back({info.name, bytes, info.getPermissions(), info.dateTime});
    }
    return members;
}

// The name is kept as raw bytes from the central directory, so the test compares exact UTF-8
// bytes, not a decoded QString.
struct Header {
    QByteArray name;
    std::uint16_t central_flags;
    std::uint16_t local_flags;
};

// The general-purpose flags of every member, from the central directory and
// from the member's local header (a package without comment or ZIP64).
std::vector<Header> headers(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    QByteArray z = f.readAll();
    // Little-endian reads at absolute file offsets; u32 joins two u16 halves, low half first.
    auto u16 = [&](qint64 at) { return std::uint16_t(std::uint8_t(z[int(at)]) | std::uint8_t(z[int(at) + 1]) << 8); };
    auto u32 = [&](qint64 at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
    // With no archive comment, the end record is the file's last 22 bytes. Its signature is
    // checked before any offset read from it is used.
    qint64 eocd = z.size() - 22;
    if (u32(eocd) != 0x06054b50)
        throw std::runtime_error("no end-of-central-directory record");
    std::vector<Header> out;
    // The end record holds the central directory's start at offset 16 and the total entry count at
    // offset 10.
    qint64 at = u32(eocd + 16);
    for (int i = 0; i < u16(eocd + 10); ++i) {
        // In each central header, the name length is at offset 28, the local header's file offset
        // at 42, and the name starts after the 46 fixed bytes. The flags sit at offset 8 there and
        // at offset 6 in the local header.
        int name_len = u16(at + 28);
        qint64 local = u32(at + 42);
        out.push_back({z.mid(int(at) + 46, name_len), u16(at + 8), u16(local + 6)});
        // The next central header follows the 46 fixed bytes plus the name, extra-field (offset
        // 30) and comment (offset 32) lengths.
        at += 46 + name_len + u16(at + 30) + u16(at + 32);
    }
    return out;
}

}  // namespace

class TestPackFormatWrite : public QObject {
    Q_OBJECT
private slots:
    // Counts from 0 to 2^40 change the length of the shape text. Each header must still pad to a
    // multiple of NPY_ALIGNMENT, end in a newline, and state in bytes 8–9 the length of everything
    // after the preamble.
    void npy_header_is_aligned_version_1()
    {
        for (std::uint64_t n : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(186100), std::uint64_t(1) << 40}) {
            std::string h = npy_header(NPY_DESCR_F8, n);
            QCOMPARE(h.size() % NPY_ALIGNMENT, std::size_t(0));
            // The explicit length of 8 keeps the magic's final zero byte, which a plain C-string
            // literal would drop.
            QCOMPARE(h.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
            std::size_t len = std::uint8_t(h[8]) | std::size_t(std::uint8_t(h[9])) << 8;
            QCOMPARE(len + NPY_PREAMBLE_SIZE, h.size());
            QCOMPARE(h.back(), '\n');
            std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + std::to_string(n) + ",), }";
            QCOMPARE(h.substr(NPY_PREAMBLE_SIZE, dict.size()), dict);
            // After the dictionary, only spaces may appear up to the single closing newline.
            QVERIFY(h.find_first_not_of(' ', NPY_PREAMBLE_SIZE + dict.size()) == h.size() - 1);
        }
    }

    // Blocks cut across piece boundaries must join into one stream with the input's CRC.
    void deflate_pieces_round_trip()
    {
        // A fixed seed makes any failing input repeat exactly.
        std::mt19937 rng(7);
        std::string a(3 * 1024 * 1024 + 12345, '\0');
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] = char(i % 251 < 200 ? 'x' + (i % 3) : char(rng()));
        // The cases are no pieces, one 10-byte piece, and four pieces. In the last case 100 +
        // 1048476 ends the second piece exactly at 1 MiB, a 7-byte piece follows, and the rest
        // runs to the end.
        std::vector<std::string_view> cases[] = {
            {},
            {std::string_view(a).substr(0, 10)},
            {std::string_view(a).substr(0, 100), std::string_view(a).substr(100, 1048476),
             std::string_view(a).substr(1048576, 7), std::string_view(a).substr(1048583)},
        };
        for (const auto& pieces : cases) {
            std::string whole;
            for (auto p : pieces)
                whole.append(p);
            DeflatedBytes d = deflate_pieces(pieces);
            std::string packed;
            // The blocks are concatenated in order and must form a single raw deflate stream that
            // inflate reads to its end.
            for (const auto& b : d.blocks)
                packed += b;
            QCOMPARE(d.raw_size, std::uint64_t(whole.size()));
            QCOMPARE(d.packed_size, std::uint64_t(packed.size()));
            // For the empty case zlib's crc32 over zero bytes is 0, so an empty input must also
            // report 0.
            QCOMPARE(d.crc, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(whole.data()), uInt(whole.size()))));
            QVERIFY(inflate_raw(packed, whole.size()) == whole);
            // The halving check applies only above 1000 bytes, since the empty and 10-byte inputs
            // cannot shrink.
            if (whole.size() > 1000)
                QVERIFY(packed.size() < whole.size() / 2);
        }
    }

    // A stream of any length deflates a window at a time into one stream
    // with the input's CRC, wherever its reads and windows end.
    void deflate_stream_round_trip()
    {
        const std::size_t window = std::size_t(1) << 20;  // a block; a window is one per thread
        // hardware_concurrency may return 0, so at least one thread is assumed. Without this,
        // window × threads would be zero.
        const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
        std::mt19937 rng(11);
        // The input holds two full rounds of windows plus 12345 bytes. The sizes below test a
        // final round that is one byte short, exact, one byte over, and longer.
        std::string a(2 * window * threads + 12345, '\0');
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] = char(i % 251 < 200 ? 'x' + (i % 3) : char(rng()));
        for (std::size_t size : {std::size_t(0), std::size_t(10), window * threads - 1, window * threads,
                                 window * threads + 1, a.size()}) {
            const std::string_view whole(a.data(), size);
            std::size_t at = 0;
            std::string packed;
            const DeflatedCounts d = deflate_stream(
                [&](char* buf, std::size_t n) {
                    // Each read returns at most 700001 bytes, so reads end away from window edges;
                    // for example, the second read ends at 1400002, inside the second 1 MiB
                    // window. A return of 0 marks the end of input.
                    const std::size_t k = std::min({n, whole.size() - at, std::size_t(700001)});
                    std::memcpy(buf, whole.data() + at, k);
                    at += k;
                    return k;
                },
                [&](std::string_view block) { packed.append(block); });
            QCOMPARE(d.raw_size, std::uint64_t(size));
            QCOMPARE(d.packed_size, std::uint64_t(packed.size()));
            QCOMPARE(d.crc, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(whole.data()), uInt(size))));
            QVERIFY2(inflate_raw(packed, size) == whole, std::to_string(size).c_str());
        }
    }

    // A file goes into the package a window at a time: adding one of 160 MB
    // takes a few MiB, not the file.
    void add_file_holds_no_whole_file()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("config.json");
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            std::string line;
            // Three million lines of about 50 bytes each make a file that the next check requires
            // to exceed 150 MiB.
            for (int i = 0; i < 3000000; ++i) {
                line = "        {\"tag_id\": " + std::to_string(i) + ", \"tag_name\": \"U07.FIC-" + std::to_string(i * 7) + ".PV\"},\n";
                f.write(line.data(), qint64(line.size()));
            }
        }
        const qint64 size = QFileInfo(source).size();
        QVERIFY(size > (qint64(150) << 20));
        const QString path = dir.filePath("p.zip");
        // The package is written in a child run through bounded_child::run. Only that child's
        // memory growth is measured, and its returned text "done" shows that it completed.
        const bounded_child::Outcome r = bounded_child::run(
            [&] {
                ZipWriter zip(path);
                zip.add_file("config/config.json", source);
                zip.close();
                return std::string("done");
            },
            std::uint64_t(4) << 30);
        QVERIFY2(r.exited && r.text == "done", r.text.c_str());
#ifndef VELK_UNDER_ASAN  // its quarantine keeps the freed windows
        // A limit of 48 MiB against a source over 150 MiB means growth must not scale with the
        // file.
        QVERIFY2(r.growth < std::uint64_t(48) << 20, std::to_string(r.growth).c_str());
#endif
        // unzip -t decompresses every member and checks its CRC; the wait allows two minutes for
        // the large member.
        QProcess unzip;
        unzip.start("unzip", {"-tq", path});
        QVERIFY(unzip.waitForFinished(120000));
        QCOMPARE(unzip.exitCode(), 0);
        QFile package(path);
        const auto members = read_zip(&package);
        QCOMPARE(int(members.size()), 1);
        QFile f(source);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(members[0].bytes == f.readAll());
        // Exactly two files remain, hidden ones included: the source and the package, with nothing
        // left beside it from writing.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    void npz_holds_three_arrays_in_order()
    {
        // The arrays contain a negative zero, a NaN, 1e300 and the int32 maximum. Comparing whole
        // bytes means sign bits and NaN patterns must come through unchanged.
        std::vector<double> ts{1.5, 2.25, -0.0};
        std::vector<std::int32_t> tags{7, -1, 2147483647};
        std::vector<double> values{std::nan(""), 1e300, 3.0};
        QByteArray npz = build_npz({{"time_stamp", NPY_DESCR_F8, 3, bytes_of(ts)},
                                    {"tag_id", NPY_DESCR_I4, 3, bytes_of(tags)},
                                    {"value", NPY_DESCR_F8, 3, bytes_of(values)}});
        QBuffer buffer(&npz);
        auto members = read_zip(&buffer);
        QCOMPARE(int(members.size()), 3);
        // Members are named after each array with ".npy" and appear in the order given to
        // build_npz.
        QCOMPARE(members[0].name, QString("time_stamp.npy"));
        QCOMPARE(members[1].name, QString("tag_id.npy"));
        QCOMPARE(members[2].name, QString("value.npy"));
        auto expect = [](const char* descr, std::string_view data) {
            return QByteArray::fromStdString(npy_header(descr, 3) + std::string(data));
        };
        QCOMPARE(members[0].bytes, expect("<f8", bytes_of(ts)));
        QCOMPARE(members[1].bytes, expect("<i4", bytes_of(tags)));
        QCOMPARE(members[2].bytes, expect("<f8", bytes_of(values)));
        // Members built from memory carry OWNER_READ_WRITE as their mode.
        QCOMPARE(members[0].permissions, OWNER_READ_WRITE);
    }

    // A second package at the same path replaces the first; members keep
    // their times and permissions; unzip's own test finds every CRC right.
    void package_file_replaced_and_tested()
    {
        QTemporaryDir dir;
        QString path = dir.filePath("p.zip");
        QString source = dir.filePath("doc.json");
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"a\": 1}");
        f.flush();
        // A fixed modification time and a group-readable mode on the source let the test tell
        // copied metadata from defaults.
        QDateTime old(QDate(2024, 2, 3), QTime(4, 5, 6));
        QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
        f.close();
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
        {
            ZipWriter zip(path);
            // The first package at this path holds only first.bin. The second must contain just
            // its own two members, so nothing of the first survives.
            zip.add_member("first.bin", {"gone"});
            zip.close();
        }
        std::string big(5 << 20, 'q');
        {
            ZipWriter zip(path);
            zip.add_file("config/doc.json", source);
            zip.add_member("tsdata/big.bin", {big});
            zip.close();
        }
        QFile package(path);
        auto members = read_zip(&package);
        QCOMPARE(int(members.size()), 2);
        QCOMPARE(members[0].name, QString("config/doc.json"));
        QCOMPARE(members[0].bytes, QByteArray("{\"a\": 1}"));
        QCOMPARE(members[0].time, old);
        // Masking with 0x7777 keeps only Qt's read, write and execute flags for owner, user, group
        // and other before comparing.
        QCOMPARE(members[0].permissions & 0x7777,
                 (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup) & 0x7777);
        QCOMPARE(members[1].bytes.size(), int(big.size()));
        // A member added from memory gets OWNER_READ_WRITE, unlike the file member, which takes
        // its source's mode.
        QCOMPARE(members[1].permissions & 0x7777, OWNER_READ_WRITE & 0x7777);

        QProcess unzip;
        unzip.start("unzip", {"-tq", path});
        QVERIFY(unzip.waitForFinished());
        QCOMPARE(unzip.exitCode(), 0);
    }

    // Bit 11 (UTF-8 names) exactly where a name leaves ASCII, in both headers.
    void member_names_flag_utf8()
    {
        QTemporaryDir dir;
        QString path = dir.filePath("names.zip");
        // The names are ASCII, CJK, accented Latin, then ASCII again. The expected flag is derived
        // from each name's UTF-8 bytes, so only the second and third names must set bit 11.
        const QString names[] = {"config/a.json", QString::fromUtf8("tsdata/块_全空_20250724_080000.npz"),
                                 QString::fromUtf8("é.bin"), "export_metadata.json"};
        {
            ZipWriter zip(path);
            for (const QString& name : names)
                zip.add_member(name, {"x"});
            zip.close();
        }
        auto found = headers(path);
        // headers walks the central directory, so equal counts also confirm the end record's entry
        // total.
        QCOMPARE(int(found.size()), int(std::size(names)));
        for (std::size_t i = 0; i < found.size(); ++i) {
            QByteArray utf8 = names[i].toUtf8();
            bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return std::uint8_t(c) < 0x80; });
            int expected = ascii ? 0 : 0x800;
            QCOMPARE(found[i].name, utf8);
            QCOMPARE(found[i].central_flags & 0x800, expected);
            QCOMPARE(found[i].local_flags & 0x800, expected);
        }
    }

    // A package cut off anywhere (in a member, in the central directory, in
    // its end record) fails with the operating system's reason; none passes
    // as closed.
    void cut_package_fails_with_its_reason()
    {
        QTemporaryDir dir;
        std::mt19937 rng(3);
        // Random bytes barely compress, so a.bin's data stays near 200000 bytes and a cut at
        // 100000 falls inside that member.
        std::string noise(200000, '\0');
        for (char& c : noise)
            c = char(rng());
        auto write = [&](const QString& path) {
            ZipWriter zip(path);
            zip.add_member("a.bin", {noise});
            zip.add_member(QString::fromUtf8("块_全空.npz"), {"x"});
            zip.close();
        };
        QString whole = dir.filePath("whole.zip");
        write(whole);
        qint64 size = QFileInfo(whole).size();
        std::string wrong;
        // The cuts are mid-member; 60 bytes before the end, inside the central directory; and 5
        // bytes before the end, inside the 22-byte end record.
        for (qint64 cut : {qint64(100000), size - 60, size - 5}) {
            QString path = dir.filePath(QString("cut%1.zip").arg(cut));
            std::string text = "no failure";
            {
                // The limit lasts only for this block. Only base_kit::FileError is caught, so any
                // other exception ends the test.
                test_support::FileSizeLimit limit{rlim_t(cut)};
                try {
                    write(path);
                } catch (const base_kit::FileError& e) {
                    text = e.what();
                }
            }
            // A write that passed leaves "no failure", which lacks EFBIG's text and is recorded.
            // All cuts are reported together in one message.
            if (text.find(std::strerror(EFBIG)) == std::string::npos)
                wrong += "cut at " + std::to_string(cut) + " of " + std::to_string(size) + ": " + text + "\n";
        }
        QVERIFY2(wrong.empty(), wrong.c_str());
    }

    void unwritable_path_is_refused()
    {
        QTemporaryDir dir;
        // A directory's path used as the package path must throw FileError when the writer is
        // constructed.
        QVERIFY_EXCEPTION_THROWN(ZipWriter(dir.path()), base_kit::FileError);
    }
};

QTEST_GUILESS_MAIN(TestPackFormatWrite)
#include "test_pack_format_write.moc"
