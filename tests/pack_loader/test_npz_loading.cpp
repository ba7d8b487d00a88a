/*
 * Tests load_npz_file, which reads an npz archive, a ZIP of .npy arrays named time_stamp, tag_id
 * and value, from a path or from a QIODevice into a SampleArray. The fixtures build archives in
 * memory, and raw_zip builds ones whose member names the fixtures cannot write, such as a name
 * with a NUL byte. failure_of turns a thrown error into its message and returns "(no failure)"
 * otherwise, so expected errors are compared as text. The memory tests run the loader through
 * bounded_child::run and read the exit flag, the returned text and the memory growth from its
 * Outcome. The last tests derive the loader's memory bound from control group files under a
 * scratch directory.
 */
#include "bounded_child.h"
#include "failure_of.h"
#include "npz_fixtures.h"
#include "npz_loading.h"
#include "raw_zip.h"

#include "errors.h"
#include "zip_reader.h"

#include <QTemporaryDir>
#include <QtTest>

using pack_loader::load_npz_file;
using pack_loader::SampleArray;

namespace {

// Takes the bytes by value because QBuffer needs a non-const QByteArray to wrap; the device
// overload then reads it like a file.
SampleArray load_bytes(QByteArray bytes) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return load_npz_file(buffer);
}

}  // namespace

class TestNpzLoading : public QObject {
    Q_OBJECT

private slots:
    // The ".NPZ" file holds a valid archive and is still refused, so the suffix check is
    // case-sensitive; the missing ".txt" path gets the not-found message rather than the format
    // message, so existence is checked first and raises base_kit::FileError.
    void path_checks_come_before_reading() {
        QTemporaryDir dir;
        const std::string upper = dir.filePath("chunk.NPZ").toStdString();
        fixtures::write_file(QString::fromStdString(upper), fixtures::sample_npz({1}, {1}, {1}));
        const std::string missing = dir.filePath("gone.txt").toStdString();
        QCOMPARE(failure_of([&] { load_npz_file(upper); }), "文件必须是npz格式: " + upper);
        QCOMPARE(failure_of([&] { load_npz_file(missing); }), "文件不存在: " + missing);
        QVERIFY_EXCEPTION_THROWN(load_npz_file(missing), base_kit::FileError);
        const std::string good = dir.filePath("chunk.npz").toStdString();
        fixtures::write_file(QString::fromStdString(good), fixtures::sample_npz({1, 2}, {7, 8}, {0.5, 1.5}));
        const SampleArray s = load_npz_file(good);
        QCOMPARE(s.tag_id, (std::vector<std::int32_t>{7, 8}));
        // A directory whose name ends in ".npz" passes the suffix check and must still fail
        // somewhere, with any message.
        QVERIFY(dir.isValid() && QDir(dir.path()).mkdir("folder.npz"));
        QVERIFY(failure_of([&] { load_npz_file(dir.filePath("folder.npz").toStdString()); }) != "(no failure)");
    }

    // Only the absent arrays are named, always in the order time_stamp, tag_id, value; zero bytes,
    // which are no ZIP at all, must fail as well.
    void missing_arrays_are_named_in_order() {
        const QByteArray only_value = fixtures::zip({{"value.npy", fixtures::npy_f8({1})}});
        QCOMPARE(failure_of([&] { load_bytes(only_value); }), std::string("npz文件缺少必需字段: ['time_stamp', 'tag_id']"));
        const QByteArray package = fixtures::zip({{"export_metadata.json", "{}"}});
        QCOMPARE(failure_of([&] { load_bytes(package); }),
                 std::string("npz文件缺少必需字段: ['time_stamp', 'tag_id', 'value']"));
        QVERIFY(failure_of([&] { load_bytes(QByteArray()); }) != "(no failure)");
    }

    // numpy reads the last of two members of one name, and "value" before
    // "value.npy": either way the file is ambiguous, from a path as from memory.
    void ambiguous_names_are_refused_as_damaged() {
        const auto f8 = [](double v) { return fixtures::npy_f8({v}); };
        const fixtures::Member ts{"time_stamp.npy", fixtures::npy_f8({1})};
        const fixtures::Member tag{"tag_id.npy", fixtures::npy_i4({7})};
        // Builds the archive through raw_zip from the same members, so that a name can carry bytes
        // the fixtures writer would not keep.
        const auto raw = [](const std::vector<fixtures::Member>& members) {
            std::vector<raw_zip::Member> out;
            for (const fixtures::Member& m : members) out.emplace_back(m.name, m.data);
            return raw_zip::build(out);
        };
        const struct {
            const char* label;
            QByteArray bytes;
            std::string failure;
        } cases[] = {
            {"value twice", fixtures::zip({ts, tag, {"value.npy", f8(1)}, {"value.npy", f8(2)}}), "ZIP成员重名: value.npy"},
            {"value with and without suffix", fixtures::zip({ts, tag, {"value", f8(1)}, {"value.npy", f8(2)}}),
             "ZIP成员重名: value"},
            {"an extra member twice", fixtures::zip({ts, tag, {"value.npy", f8(1)}, {"x\n.npy", ""}, {"x\n.npy", ""}}),
             "ZIP成员重名: x\\n.npy"},
            // Readers that cut a name at its NUL byte see value.npy twice.
            {"value again behind a NUL byte", raw({ts, tag, {"value.npy", f8(1)}, {std::string("value.npy\0", 10), f8(2)}}),
             "ZIP成员名含有NUL字节: value.npy\\x00"},
        };
        QTemporaryDir dir;
        const QString path = dir.filePath("chunk.npz");
        // Each case is written to one path and loaded from memory and from that path; both must
        // give the same message and throw pack_format::ZipMemberDamagedError. The messages escape
        // a newline as \n and a NUL as \x00.
        for (const auto& c : cases) {
            const QByteArray& bytes = c.bytes;
            fixtures::write_file(path, bytes);
            QCOMPARE(QString::fromStdString(failure_of([&] { load_bytes(bytes); })), QString::fromStdString(c.failure));
            QCOMPARE(QString::fromStdString(failure_of([&] { load_npz_file(path.toStdString()); })),
                     QString::fromStdString(c.failure));
            QVERIFY_EXCEPTION_THROWN(load_bytes(bytes), pack_format::ZipMemberDamagedError);
        }
        // Written the same way without the hidden member, the file reads as it stands.
        QCOMPARE(load_bytes(raw({ts, tag, {"value.npy", f8(1)}})).value, std::vector<double>{1.0});
    }

    // Whole numbers of a float array are tag ids; a fraction is refused, not cut off.
    void tag_ids_with_a_fraction_are_refused() {
        const struct {
            const char* label;
            std::string tags;
            std::string failure;
        } cases[] = {
            {"whole floats", fixtures::npy_f8({1.0, -2.0}), "(no failure)"},
            {"a fraction", fixtures::npy_f8({1.0, 2.5}), "tag_id 不是整数: 2.5"},
            {"a repeated fraction", fixtures::npy_f8({2.5}), "tag_id 不是整数: 2.5"},
            {"a float32 fraction", fixtures::npy("<f4", "(2,)", fixtures::raw_of(std::vector<float>{-3.5f, 1})),
             "tag_id 不是整数: -3.5"},
        };
        for (const auto& c : cases) {
            // Only the tag_id member changes between cases; two stamps and two values fix the row
            // count at 2.
            const QByteArray bytes = fixtures::zip({{"time_stamp.npy", fixtures::npy_f8({1, 2})},
                                                    {"tag_id.npy", c.tags},
                                                    {"value.npy", fixtures::npy_f8({0.5, 1.5})}});
            // The float32 case shows the first fractional element, -3.5, and the single-element
            // case reports its 2.5 once, although it is repeated over both rows.
            QCOMPARE(QString::fromStdString(failure_of([&] { load_bytes(bytes); })), QString::fromStdString(c.failure));
        }
        const QByteArray whole = fixtures::zip({{"time_stamp.npy", fixtures::npy_f8({1, 2})},
                                                {"tag_id.npy", fixtures::npy_f8({1.0, -2.0})},
                                                {"value.npy", fixtures::npy_f8({0.5, 1.5})}});
        // Whole floats convert exactly: 1.0 and -2.0 become the int32 ids 1 and -2.
        QCOMPARE(load_bytes(whole).tag_id, (std::vector<std::int32_t>{1, -2}));
    }

    void converts_broadcasts_and_ignores_extras() {
        const std::vector<double> ts = {10.0, 20.0, 30.0};
        // Big-endian float64 stamps, a tag member named without the ".npy" suffix that holds int64
        // values, and a one-element float32 value array; "extra.npy" is not a valid .npy and must
        // be skipped unread.
        const QByteArray bytes = fixtures::zip({
            {"time_stamp.npy", fixtures::npy(">f8", "(3,)", fixtures::raw_of(ts, true))},
            {"tag_id", fixtures::npy("<i8", "(3,)", fixtures::raw_of(std::vector<std::int64_t>{1, -2, 3})), false},
            {"value.npy", fixtures::npy("<f4", "(1,)", fixtures::raw_of(std::vector<float>{2.5f}))},
            {"extra.npy", "never read"},
        });
        const SampleArray s = load_bytes(bytes);
        QCOMPARE(s.time_stamp, ts);
        QCOMPARE(s.tag_id, (std::vector<std::int32_t>{1, -2, 3}));
        // The single value is broadcast to all three rows.
        QCOMPARE(s.value, (std::vector<double>{2.5, 2.5, 2.5}));
        // Three empty arrays give an empty result rather than an error.
        QVERIFY(load_bytes(fixtures::sample_npz({}, {}, {})).empty());
    }

    // Native columns are read straight from the stream, across its pieces.
    void native_columns_long_and_repeated() {
        std::vector<double> ts(100000);
        std::vector<std::int32_t> tags(ts.size());
        for (std::size_t i = 0; i < ts.size(); ++i) {
            // Stamps step by one eighth, which a double holds exactly, so the comparison can be
            // exact; tags cycle through -500 to 499.
            ts[i] = 1.7e9 + double(i) / 8;
            tags[i] = std::int32_t(i % 1000) - 500;
        }
        const SampleArray s = load_bytes(fixtures::sample_npz(ts, tags, {0.25}));
        QCOMPARE(s.time_stamp, ts);
        QCOMPARE(s.tag_id, tags);
        QCOMPARE(s.value, std::vector<double>(ts.size(), 0.25));
        // A one-element tag array with two stamps is repeated: 7 becomes {7, 7}.
        const SampleArray one = load_bytes(fixtures::sample_npz({1.0, 2.0}, {7}, {0.5, 1.5}));
        QCOMPARE(one.tag_id, (std::vector<std::int32_t>{7, 7}));
    }

    // Headers may declare any size and shape: memory follows the bytes that
    // really inflate, and a stream that ends early makes a damaged member,
    // reported as such also when its header disagrees with its size.
    void declared_sizes_cost_nothing() {
        const std::string data(1000, '\0');
        const std::string f8_head = fixtures::npy("<f8", "(268435440,)", data);
        const std::string three_i4 = fixtures::npy("<i4", "(3,)", data);
        const std::string three_f8 = fixtures::npy("<f8", "(3,)", data);
        // Every forged member's directory entry declares 2 GiB while its stream inflates to only
        // the header and 1000 zero bytes.
        const std::uint64_t two_gib = std::uint64_t{2} << 30;
        const auto forged = [&](const char* name, const std::string& head) {
            return fixtures::Member{name, head, true, two_gib};
        };
        const std::vector<double> ts = {1.0, 2.0, 3.0};
        const fixtures::Member time_stamp{"time_stamp.npy", fixtures::npy_f8(ts)};
        const fixtures::Member tag_id{"tag_id.npy", fixtures::npy_i4({7})};
        const fixtures::Member value{"value.npy", fixtures::npy_f8({0.5})};
        const struct {
            std::vector<fixtures::Member> members;
            const char* damaged;
            std::size_t inflated;
        } cases[] = {
            {{forged("time_stamp.npy", f8_head), tag_id, value}, "time_stamp.npy", f8_head.size()},
            {{time_stamp, forged("tag_id.npy", three_i4), value}, "tag_id.npy", three_i4.size()},
            {{time_stamp, tag_id, forged("value.npy", three_f8)}, "value.npy", three_f8.size()},
        };
        // Rows within the bound, so that the streams are read.
        const std::uint64_t limit = std::uint64_t{8} << 30;
        for (const auto& c : cases) {
            const QByteArray npz = fixtures::zip(c.members);
            // The whole archive stays under 1000 bytes, however much its headers and directory
            // claim.
            QVERIFY(npz.size() < 1000);
            const bounded_child::Outcome out = bounded_child::run(
                [&] {
                    QByteArray bytes = npz;
                    QBuffer buffer(&bytes);
                    buffer.open(QIODevice::ReadOnly);
                    load_npz_file(buffer, limit);
                    return std::string("(no failure)");
                },
                std::uint64_t{256} << 20);
            QVERIFY2(out.exited, out.text.c_str());
            // The message gives the member name, the bytes really inflated (the whole .npy, header
            // included) and the 2 GiB from the directory.
            QCOMPARE(QString::fromStdString(out.text), QString::fromStdString(std::string("ZIP成员数据长度与目录不符: ") + c.damaged + " (解压得到 " +
                                   std::to_string(c.inflated) + " 字节，目录声明 " + std::to_string(two_gib) +
                                   " 字节)"));
            // Growth must stay under 32 MiB, showing that the declared sizes were never allocated.
            QVERIFY2(out.growth < (std::uint64_t{32} << 20), std::to_string(out.growth).c_str());
        }
        // The same members without the forged sizes load; the one-element tag array is repeated
        // over the three stamps.
        const QByteArray sound = fixtures::zip({time_stamp, tag_id, value});
        const SampleArray s = load_bytes(sound);
        QCOMPARE(s.time_stamp, ts);
        QCOMPARE(s.tag_id, (std::vector<std::int32_t>{7, 7, 7}));
    }

    // The bound counts 20 bytes a row, whatever the arrays' types and however
    // short a repeated one-element array is, from the headers alone.
    void memory_limit_bounds_the_arrays_data() {
        // One MiB over 20 bytes a row is 52428.8 rows: 52428 rows need 1048560 bytes and fit,
        // while 52429 need 1048580 and are refused. The "b1" row has 262144 rows, 5242880 bytes,
        // five times the bound.
        QTest::addColumn<QString>("descr");
        QTest::addColumn<qulonglong>("rows");
        QTest::addColumn<bool>("repeated");
        QTest::newRow("f8 at the bound") << "<f8" << 52428ull << false;
        QTest::newRow("f8, a row more") << "<f8" << 52429ull << false;
        QTest::newRow("repeated, a row more") << "<f8" << 52429ull << true;
        QTest::newRow("u1 at the bound") << "|u1" << 52428ull << true;
        QTest::newRow("u1, a row more") << "|u1" << 52429ull << true;
        QTest::newRow("b1, five times the bound") << "|b1" << 262144ull << true;
        QTest::newRow("big-endian, a row more") << ">f8" << 52429ull << false;
    }
    void memory_limit_bounds_the_arrays() {
        QFETCH(QString, descr);
        QFETCH(qulonglong, rows);
        QFETCH(bool, repeated);
        const std::uint64_t limit = 1 << 20;
        const std::string shape = "(" + std::to_string(rows) + ",)";
        // Item size is 8 for a descriptor ending in "8" and 1 otherwise, so the zero data matches
        // the declared shape.
        const std::size_t item = descr.endsWith("8") ? 8 : 1;
        std::vector<fixtures::Member> members = {
            fixtures::zeros_member("time_stamp.npy", fixtures::npy(descr.toStdString(), shape, ""), rows * item)};
        // A repeated row set holds one-element tag and value arrays, so only the stamps are long,
        // and the bound still counts 20 bytes for every row.
        if (repeated) {
            members.push_back({"tag_id.npy", fixtures::npy_i4({7})});
            members.push_back({"value.npy", fixtures::npy_f8({0.5})});
        } else {
            members.push_back(fixtures::zeros_member("tag_id.npy", fixtures::npy("<i4", shape, ""), rows * 4));
            members.push_back(fixtures::zeros_member("value.npy", fixtures::npy("<f8", shape, ""), rows * 8));
        }
        QByteArray npz = fixtures::zip(members);
        QBuffer buffer(&npz);
        buffer.open(QIODevice::ReadOnly);
        // The expected outcome is computed the way the loader counts it: rows times 20 against the
        // 1 MiB limit.
        if (rows * 20 <= limit) {
            const SampleArray s = load_npz_file(buffer, limit);
            QCOMPARE(s.size(), std::size_t(rows));
            QCOMPARE(s.tag_id.size(), std::size_t(rows));
            // The last value is the broadcast 0.5 in repeated sets and a zero from the zero data
            // otherwise.
            QCOMPARE(s.value.back(), repeated ? 0.5 : 0.0);
            return;
        }
        QCOMPARE(failure_of([&] { load_npz_file(buffer, limit); }),
                 "样本文件展开后过大: " + std::to_string(rows) + " 行需要 " + std::to_string(rows * 20) +
                     " 字节内存，超出上限 1048576 字节");
        // Loaded again without a limit argument, the same archive is not refused.
        QVERIFY(failure_of([&] { load_bytes(npz); }) == "(no failure)");
    }

    // Refusals come from the headers, before any array is allocated or
    // converted, and an accepted file peaks at its arrays' own size: no raw
    // copy beside a converted one.
    void memory_peaks_at_the_arrays() {
        const std::uint64_t mib = 1 << 20;
        const std::uint64_t scale = bounded_child::kGrowthScale;
        const std::uint64_t bytes_rows = 250000000;
        const std::uint64_t rows = 8000000;
        const fixtures::Member tag_id{"tag_id.npy", fixtures::npy_i4({7})};
        const fixtures::Member value{"value.npy", fixtures::npy_f8({0.5})};
        const std::string big_endian = fixtures::npy(">f8", "(" + std::to_string(rows) + ",)", "");
        const struct {
            const char* name;
            std::vector<fixtures::Member> members;
            std::uint64_t limit;
            std::string text;
            std::uint64_t growth;
        } cases[] = {
            {"one-byte stamps declaring 5 GB",
             {fixtures::zeros_member("time_stamp.npy", fixtures::npy("|u1", "(250000000,)", ""), bytes_rows), tag_id,
              value},
             256 * mib,
             "样本文件展开后过大: 250000000 行需要 5000000000 字节内存，超出上限 268435456 字节",
             16 * mib},
            {"big-endian arrays at the bound",
             {fixtures::zeros_member("time_stamp.npy", big_endian, rows * 8), tag_id,
              fixtures::zeros_member("value.npy", big_endian, rows * 8)},
             rows * 20,
             "(loaded " + std::to_string(rows) + ")",
             rows * 20 + 16 * mib},
            {"big-endian arrays a byte beyond",
             {fixtures::zeros_member("time_stamp.npy", big_endian, rows * 8), tag_id,
              fixtures::zeros_member("value.npy", big_endian, rows * 8)},
             rows * 20 - 1,
             "样本文件展开后过大: 8000000 行需要 160000000 字节内存，超出上限 159999999 字节",
             16 * mib},
        };
        for (const auto& c : cases) {
            const QByteArray npz = fixtures::zip(c.members);
            const bounded_child::Outcome out = bounded_child::run(
                [&] {
                    QByteArray bytes = npz;
                    QBuffer buffer(&bytes);
                    buffer.open(QIODevice::ReadOnly);
                    const SampleArray s = load_npz_file(buffer, c.limit);
                    return "(loaded " + std::to_string(s.size()) + ")";
                },
                512 * mib);
            QVERIFY2(out.exited, c.name);
            QCOMPARE(out.text, c.text);
            QVERIFY2(out.growth < scale * c.growth, (c.name + (": " + std::to_string(out.growth))).c_str());
        }
    }

    // Inside a container the bound follows the control group's memory limit,
    // on the group itself or on a group above it, for either version.
    void memory_bound_follows_the_control_group() {
        // root stands in for the control group filesystem and self for the file naming the
        // process's groups; both live under the scratch directory.
        const std::uint64_t mib = std::uint64_t{1} << 20;
        QTemporaryDir dir;
        const auto put = [&](const QString& path, const QByteArray& text) {
            QVERIFY(QDir().mkpath(QFileInfo(dir.filePath(path)).path()));
            fixtures::write_file(dir.filePath(path), text);
        };
        const std::string root = dir.filePath("fs").toStdString();
        const std::string self = dir.filePath("self").toStdString();
        // Computed before any group file exists, this is the bound without a container, the
        // free_bound that the expectations below are capped at.
        const std::uint64_t free_bound = pack_loader::sample_memory_bound(root, self);
        QVERIFY(free_bound >= 1024 * mib);  // no group file: the machine's bound
        const struct {
            const char* label;
            QByteArray self;
            std::vector<std::pair<QString, QByteArray>> files;
            std::optional<std::uint64_t> limit;
        } cases[] = {
            {"v2, own group", "0::/box/app\n", {{"fs/box/app/memory.max", "2147483648\n"}}, 2048 * mib},
            {"v2, on an ancestor", "0::/box/app\n",
             {{"fs/box/app/memory.max", "max\n"}, {"fs/box/memory.max", "1073741824\n"}}, 1024 * mib},
            {"v2, the smallest on the path", "0::/box/app\n",
             {{"fs/box/app/memory.max", "1073741824\n"}, {"fs/memory.max", "2147483648\n"}}, 1024 * mib},
            {"v2, path from outside the namespace", "0::/../../host/box\n", {{"fs/memory.max", "1073741824\n"}},
             1024 * mib},
            {"v2, outside and back in", "0::/../box\n",
             {{"fs/box/memory.max", "1073741824\n"}, {"fs/memory.max", "2147483648\n"}}, 2048 * mib},
            // Only a component that is exactly ".." leaves the namespace.
            {"v2, a group named ..data", "0::/..data\n", {{"fs/..data/memory.max", "1073741824\n"}}, 1024 * mib},
            {"v2, a group named ..b under a", "0::/a/..b\n",
             {{"fs/a/..b/memory.max", "1073741824\n"}, {"fs/a/memory.max", "2147483648\n"}}, 1024 * mib},
            {"v1, a group named ..data", "9:memory:/..data/app\n",
             {{"fs/memory/..data/memory.limit_in_bytes", "104857600\n"}}, 100 * mib},
            {"v2, no limit", "0::/box\n", {{"fs/box/memory.max", "max\n"}}, std::nullopt},
            {"v1", "12:cpu,cpuacct:/x\n9:memory:/docker/abc\n0::/\n",
             {{"fs/memory/docker/abc/memory.limit_in_bytes", "104857600\n"}}, 100 * mib},
            {"v1 unlimited", "9:memory:/\n", {{"fs/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
             std::uint64_t{9223372036854771712u}},
            {"unreadable limit", "0::/box\n", {{"fs/box/memory.max", "lots\n"}}, std::nullopt},
        };
        for (const auto& c : cases) {
            // The fake filesystem is cleared before each case so that files from earlier cases
            // cannot count.
            QVERIFY(QDir(dir.filePath("fs")).removeRecursively() || !QDir(dir.filePath("fs")).exists());
            put("self", c.self);
            for (const auto& [path, text] : c.files) put(path, text);
            QVERIFY2(pack_loader::cgroup_memory_limit(root, self) == c.limit, c.label);
            // The expected bound is half the group limit, capped at free_bound and never below
            // kSampleMemoryFloor; for example, a 2 GiB limit gives 1 GiB when free_bound is at
            // least that. Without a limit it is free_bound.
            const std::uint64_t expected =
                c.limit ? std::max(pack_loader::kSampleMemoryFloor, std::min(*c.limit / 2, free_bound)) : free_bound;
            QVERIFY2(pack_loader::sample_memory_bound(root, self) == expected, c.label);
        }
        // A limit below twice the floor gives the floor.
        put("self", "0::/\n");
        // The root group is limited to 104857600 bytes, whose half, 52428800, comes out as the
        // floor.
        put("fs/memory.max", "104857600\n");
        QCOMPARE(pack_loader::sample_memory_bound(root, self), pack_loader::kSampleMemoryFloor);
    }

    void length_mismatch_fails() {
        // Three stamps and tags with two values: the value length is neither 1 nor 3, so the
        // failure must name the value array.
        const QByteArray bytes = fixtures::sample_npz({1, 2, 3}, {1, 2, 3}, {0.5, 1.5});
        QVERIFY(failure_of([&] { load_bytes(bytes); }).find("value") != std::string::npos);
    }
};

// Generates a main that runs each private slot in turn, including the data-driven one, without a
// GUI application object.
QTEST_GUILESS_MAIN(TestNpzLoading)
#include "test_npz_loading.moc"
