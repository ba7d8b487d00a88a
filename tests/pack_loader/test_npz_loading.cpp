#include "bounded_child.h"
#include "failure_of.h"
#include "npz_fixtures.h"
#include "npz_loading.h"

#include "errors.h"
#include "zip_reader.h"

#include <QTemporaryDir>
#include <QtTest>

using pack_loader::load_npz_file;
using pack_loader::SampleArray;

namespace {

SampleArray load_bytes(QByteArray bytes) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return load_npz_file(buffer);
}

}  // namespace

class TestNpzLoading : public QObject {
    Q_OBJECT

private slots:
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
        QVERIFY(dir.isValid() && QDir(dir.path()).mkdir("folder.npz"));
        QVERIFY(failure_of([&] { load_npz_file(dir.filePath("folder.npz").toStdString()); }) != "(no failure)");
    }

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
        const struct {
            const char* label;
            std::vector<fixtures::Member> members;
            std::string failure;
        } cases[] = {
            {"value twice", {ts, tag, {"value.npy", f8(1)}, {"value.npy", f8(2)}}, "ZIP成员重名: value.npy"},
            {"value with and without suffix", {ts, tag, {"value", f8(1)}, {"value.npy", f8(2)}}, "ZIP成员重名: value"},
            {"an extra member twice", {ts, tag, {"value.npy", f8(1)}, {"x\n.npy", ""}, {"x\n.npy", ""}},
             "ZIP成员重名: x\\n.npy"},
        };
        QTemporaryDir dir;
        const QString path = dir.filePath("chunk.npz");
        for (const auto& c : cases) {
            const QByteArray bytes = fixtures::zip(c.members);
            fixtures::write_file(path, bytes);
            QCOMPARE(failure_of([&] { load_bytes(bytes); }), c.failure);
            QCOMPARE(failure_of([&] { load_npz_file(path.toStdString()); }), c.failure);
            QVERIFY_EXCEPTION_THROWN(load_bytes(bytes), pack_format::ZipMemberDamagedError);
        }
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
            const QByteArray bytes = fixtures::zip({{"time_stamp.npy", fixtures::npy_f8({1, 2})},
                                                    {"tag_id.npy", c.tags},
                                                    {"value.npy", fixtures::npy_f8({0.5, 1.5})}});
            QCOMPARE(failure_of([&] { load_bytes(bytes); }), c.failure);
        }
        const QByteArray whole = fixtures::zip({{"time_stamp.npy", fixtures::npy_f8({1, 2})},
                                                {"tag_id.npy", fixtures::npy_f8({1.0, -2.0})},
                                                {"value.npy", fixtures::npy_f8({0.5, 1.5})}});
        QCOMPARE(load_bytes(whole).tag_id, (std::vector<std::int32_t>{1, -2}));
    }

    void converts_broadcasts_and_ignores_extras() {
        const std::vector<double> ts = {10.0, 20.0, 30.0};
        const QByteArray bytes = fixtures::zip({
            {"time_stamp.npy", fixtures::npy(">f8", "(3,)", fixtures::raw_of(ts, true))},
            {"tag_id", fixtures::npy("<i8", "(3,)", fixtures::raw_of(std::vector<std::int64_t>{1, -2, 3})), false},
            {"value.npy", fixtures::npy("<f4", "(1,)", fixtures::raw_of(std::vector<float>{2.5f}))},
            {"extra.npy", "never read"},
        });
        const SampleArray s = load_bytes(bytes);
        QCOMPARE(s.time_stamp, ts);
        QCOMPARE(s.tag_id, (std::vector<std::int32_t>{1, -2, 3}));
        QCOMPARE(s.value, (std::vector<double>{2.5, 2.5, 2.5}));
        QVERIFY(load_bytes(fixtures::sample_npz({}, {}, {})).empty());
    }

    // Native columns are read straight from the stream, across its pieces.
    void native_columns_long_and_repeated() {
        std::vector<double> ts(100000);
        std::vector<std::int32_t> tags(ts.size());
        for (std::size_t i = 0; i < ts.size(); ++i) {
            ts[i] = 1.7e9 + double(i) / 8;
            tags[i] = std::int32_t(i % 1000) - 500;
        }
        const SampleArray s = load_bytes(fixtures::sample_npz(ts, tags, {0.25}));
        QCOMPARE(s.time_stamp, ts);
        QCOMPARE(s.tag_id, tags);
        QCOMPARE(s.value, std::vector<double>(ts.size(), 0.25));
        const SampleArray one = load_bytes(fixtures::sample_npz({1.0, 2.0}, {7}, {0.5, 1.5}));
        QCOMPARE(one.tag_id, (std::vector<std::int32_t>{7, 7}));
    }

    // Headers may declare any size and shape: memory follows the bytes that
    // really inflate, and a stream that ends early makes a damaged member.
    void declared_sizes_cost_nothing() {
        const std::string data(1000, '\0');
        const std::string f8_head = fixtures::npy("<f8", "(268435440,)", data);
        const std::string i4_head = fixtures::npy("<i4", "(536870880,)", data);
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
        } cases[] = {
            {{forged("time_stamp.npy", f8_head), tag_id, value}, "time_stamp.npy"},
            {{time_stamp, forged("tag_id.npy", i4_head), value}, "tag_id.npy"},
            {{time_stamp, tag_id, forged("value.npy", f8_head)}, "value.npy"},
        };
        for (const auto& c : cases) {
            const QByteArray npz = fixtures::zip(c.members);
            QVERIFY(npz.size() < 1000);
            const bounded_child::Outcome out = bounded_child::run(
                [&] {
                    load_bytes(npz);
                    return std::string("(no failure)");
                },
                std::uint64_t{256} << 20);
            QVERIFY(out.exited);
            QCOMPARE(out.text, std::string("ZIP成员数据长度与目录不符: ") + c.damaged + " (解压得到 " +
                                   std::to_string(f8_head.size()) + " 字节，目录声明 " + std::to_string(two_gib) +
                                   " 字节)");
            QVERIFY2(out.growth < (std::uint64_t{32} << 20), std::to_string(out.growth).c_str());
        }
        const QByteArray sound = fixtures::zip({time_stamp, tag_id, value});
        const SampleArray s = load_bytes(sound);
        QCOMPARE(s.time_stamp, ts);
        QCOMPARE(s.tag_id, (std::vector<std::int32_t>{7, 7, 7}));
    }

    // The bound from outside counts what the arrays will take, repeated
    // one-element arrays at full length, and refuses before a member is read.
    void memory_limit_bounds_the_arrays() {
        const std::uint64_t limit = 1 << 20;
        const std::string f8_head = fixtures::npy("<f8", "(262144,)", "");
        const fixtures::Member big_ts = fixtures::zeros_member("time_stamp.npy", f8_head, 262144 * 8);
        const fixtures::Member big_value = fixtures::zeros_member("value.npy", f8_head, 262144 * 8);
        const std::vector<double> ts(10, 1.5);
        const std::vector<double> long_ts(60000, 1.5);
        const fixtures::Member tag_id{"tag_id.npy", fixtures::npy_i4({7})};
        const fixtures::Member value{"value.npy", fixtures::npy_f8({0.5})};
        const std::string big = std::to_string(f8_head.size() + 262144 * 8);
        const struct {
            std::vector<fixtures::Member> members;
            std::string text;
        } cases[] = {
            {{big_ts, tag_id, value}, "样本文件展开后过大: time_stamp 声明 " + big + " 字节，超出内存上限 1048576 字节"},
            {{{"time_stamp.npy", fixtures::npy_f8(long_ts)}, tag_id, value},
             "样本文件展开后过大: 60000 行需要 1200000 字节内存，超出上限 1048576 字节"},
            {{{"time_stamp.npy", fixtures::npy_f8(ts)}, tag_id, big_value},
             "样本文件展开后过大: value 声明 " + big + " 字节，超出内存上限 " + std::to_string(limit - 10 * 8 - 10 * 4) +
                 " 字节"},
        };
        for (const auto& c : cases) {
            QByteArray npz = fixtures::zip(c.members);
            QBuffer buffer(&npz);
            buffer.open(QIODevice::ReadOnly);
            QCOMPARE(failure_of([&] { load_npz_file(buffer, limit); }), c.text);
            QVERIFY(failure_of([&] { load_bytes(npz); }).find("展开后过大") == std::string::npos);
        }
        QByteArray sound = fixtures::zip({{"time_stamp.npy", fixtures::npy_f8(ts)}, tag_id, value});
        QBuffer buffer(&sound);
        buffer.open(QIODevice::ReadOnly);
        const SampleArray s = load_npz_file(buffer, 1024);
        QCOMPARE(s.time_stamp, ts);
        QCOMPARE(s.value, std::vector<double>(10, 0.5));
    }

    void length_mismatch_fails() {
        const QByteArray bytes = fixtures::sample_npz({1, 2, 3}, {1, 2, 3}, {0.5, 1.5});
        QVERIFY(failure_of([&] { load_bytes(bytes); }).find("value") != std::string::npos);
    }
};

QTEST_GUILESS_MAIN(TestNpzLoading)
#include "test_npz_loading.moc"
