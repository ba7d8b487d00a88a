// The writing half of pack_format: NPY headers, block-parallel deflate, NPZ
// archives and ZIP members, read back through QuaZip and unzip.
#include "base_kit/errors.h"
#include "pack_format/deflate_blocks.h"
#include "pack_format/npy_format.h"
#include "pack_format/npy_writer.h"
#include "pack_format/zip_writer.h"

#include <QtTest>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <zlib.h>

#include <random>

using namespace pack_format;

namespace {

std::string inflate_raw(const std::string& packed, std::size_t expected)
{
    std::string out(expected + 16, '\0');
    z_stream zs{};
    inflateInit2(&zs, -MAX_WBITS);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = uInt(packed.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    int rc = inflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("inflate did not reach the end of the stream");
    return out;
}

struct Member {
    QString name;
    QByteArray bytes;
    QFileDevice::Permissions permissions;
    QDateTime time;
};

// Reads every member; QuaZip checks each CRC on close.
std::vector<Member> read_zip(QIODevice* device)
{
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
        f.close();
        if (f.getZipError() != UNZ_OK)
            throw std::runtime_error("CRC error in " + info.name.toStdString());
        members.push_back({info.name, bytes, info.getPermissions(), info.dateTime});
    }
    return members;
}

}  // namespace

class TestPackFormatWrite : public QObject {
    Q_OBJECT
private slots:
    void npy_header_is_aligned_version_1()
    {
        for (std::uint64_t n : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(186100), std::uint64_t(1) << 40}) {
            std::string h = npy_header(NPY_DESCR_F8, n);
            QCOMPARE(h.size() % NPY_ALIGNMENT, std::size_t(0));
            QCOMPARE(h.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
            std::size_t len = std::uint8_t(h[8]) | std::size_t(std::uint8_t(h[9])) << 8;
            QCOMPARE(len + NPY_PREAMBLE_SIZE, h.size());
            QCOMPARE(h.back(), '\n');
            std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + std::to_string(n) + ",), }";
            QCOMPARE(h.substr(NPY_PREAMBLE_SIZE, dict.size()), dict);
            QVERIFY(h.find_first_not_of(' ', NPY_PREAMBLE_SIZE + dict.size()) == h.size() - 1);
        }
    }

    // Blocks cut across piece boundaries must join into one stream with the input's CRC.
    void deflate_pieces_round_trip()
    {
        std::mt19937 rng(7);
        std::string a(3 * 1024 * 1024 + 12345, '\0');
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] = char(i % 251 < 200 ? 'x' + (i % 3) : char(rng()));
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
            for (const auto& b : d.blocks)
                packed += b;
            QCOMPARE(d.raw_size, std::uint64_t(whole.size()));
            QCOMPARE(d.packed_size, std::uint64_t(packed.size()));
            QCOMPARE(d.crc, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(whole.data()), uInt(whole.size()))));
            QVERIFY(inflate_raw(packed, whole.size()) == whole);
            if (whole.size() > 1000)
                QVERIFY(packed.size() < whole.size() / 2);
        }
    }

    void npz_holds_three_arrays_in_order()
    {
        std::vector<double> ts{1.5, 2.25, -0.0};
        std::vector<std::int32_t> tags{7, -1, 2147483647};
        std::vector<double> values{std::nan(""), 1e300, 3.0};
        QByteArray npz = build_npz({{"time_stamp", NPY_DESCR_F8, 3, bytes_of(ts)},
                                    {"tag_id", NPY_DESCR_I4, 3, bytes_of(tags)},
                                    {"value", NPY_DESCR_F8, 3, bytes_of(values)}});
        QBuffer buffer(&npz);
        auto members = read_zip(&buffer);
        QCOMPARE(int(members.size()), 3);
        QCOMPARE(members[0].name, QString("time_stamp.npy"));
        QCOMPARE(members[1].name, QString("tag_id.npy"));
        QCOMPARE(members[2].name, QString("value.npy"));
        auto expect = [](const char* descr, std::string_view data) {
            return QByteArray::fromStdString(npy_header(descr, 3) + std::string(data));
        };
        QCOMPARE(members[0].bytes, expect("<f8", bytes_of(ts)));
        QCOMPARE(members[1].bytes, expect("<i4", bytes_of(tags)));
        QCOMPARE(members[2].bytes, expect("<f8", bytes_of(values)));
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
        QDateTime old(QDate(2024, 2, 3), QTime(4, 5, 6));
        QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
        f.close();
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
        {
            ZipWriter zip(path);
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
        QCOMPARE(members[0].permissions & 0x7777,
                 (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup) & 0x7777);
        QCOMPARE(members[1].bytes.size(), int(big.size()));
        QCOMPARE(members[1].permissions & 0x7777, OWNER_READ_WRITE & 0x7777);

        QProcess unzip;
        unzip.start("unzip", {"-tq", path});
        QVERIFY(unzip.waitForFinished());
        QCOMPARE(unzip.exitCode(), 0);
    }

    void unwritable_path_is_refused()
    {
        QTemporaryDir dir;
        QVERIFY_EXCEPTION_THROWN(ZipWriter(dir.path()), base_kit::FileError);
    }
};

QTEST_GUILESS_MAIN(TestPackFormatWrite)
#include "test_pack_format_write.moc"
