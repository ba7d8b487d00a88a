// What the unpack writes and what the validation approves, on forged packages:
// the same members are counted and imported, unsound packages are refused by
// both before anything is written, and the temporary folder always goes.
#include "bounded_child.h"
#include "console_capture.h"
#include "document_size.h"
#include "package_builder.h"
#include "npz_loading.h"
#include "package_unpack.h"
#include "raw_zip.h"
#include "validation.h"

#include "errors.h"
#include "py_text.h"
#include "zip_reader.h"

#include <QDirIterator>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using fixtures::Json;
using fixtures::Member;
using namespace pack_loader;

namespace {

// Each call rebuilds the document byte for byte the same, which the size test relies on when it
// adds the lengths of these texts to its expected figure.
std::string metadata_text() { return fixtures::dumps(fixtures::metadata_document(10)); }
// The last argument of four_tables sets how many records the tags table holds. The first test
// reads this back as config_data.tables.tags.record_count to tell which document was chosen.
std::string config_text(int tags) {
    return fixtures::dumps(fixtures::config_document(fixtures::four_tables(2, 3, 1, tags)));
}
// A one-sample NPZ archive as a std::string, so it can serve as member content in both zip
// builders.
std::string npz_bytes() { return fixtures::sample_npz({1754200645.5}, {1}, {0.5}).toStdString(); }

Json validate(const QTemporaryDir& dir, const QByteArray& bytes) {
    // Captures what the validation prints, so only the returned record is checked. The package is
    // saved as package.zip in the given folder, and the unpack step later writes the same bytes to
    // that name again.
    ConsoleCapture quiet;
    return validate_export_package(fixtures::save(dir, "package.zip", bytes));
}

// Every file below the folder, relative, sorted.
QStringList files_below(const QString& folder) {
    QStringList found;
    // Hidden and System are added so files with leading dots or of special types are counted too.
    // Only files are listed, so empty folders do not show.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

}  // namespace

// Each test forges a package in memory, saves it to one QTemporaryDir and unpacks it into another.
// What lands on disk can then be listed with files_below, and both folders vanish when the case
// ends.
class TestPackageUnpack : public QObject {
    Q_OBJECT

private slots:
    // The validation counts exactly the members the import writes and reads.
    void validation_and_import_choose_the_same_members() {
        // One package layout with the counts both sides must agree on; samples is the number of
        // NPZ members taken as sample files.
        struct Case {
            const char* label;
            std::vector<Member> members;
            int samples;
            int tags;  // of the configuration document chosen, 0 for none
        };
        // These cases pin down the selection rules. An NPZ one folder below tsdata, or in another
        // folder, is ignored, and in the second case only two of four NPZ-like names count. A
        // configuration document is taken from config itself or from a prefixed top-level name.
        // Where two qualify, the tag count tells which one won: 6 means the top-level one over
        // config/a.json.
        const std::vector<Case> cases = {
            {"an NPZ one folder deeper is neither",
             {{"config/velk_config.json", config_text(4)}, {"tsdata/a.npz", npz_bytes()}, {"tsdata/x/y.npz", npz_bytes()}},
             1, 4},
            {"top level and tsdata, not other folders",
             {{"top.npz", npz_bytes()}, {"other/b.npz", npz_bytes()}, {"tsdata/a.npz", npz_bytes()},
              {"tsdata/c.NPZ", npz_bytes()}},
             2, 0},
            {"a config name outside the folder config is no document",
             {{"tsdata/config.json", config_text(9)}, {"config/velk_config.json", config_text(5)}}, 0, 5},
            {"a prefixed top-level document comes first",
             {{"config/a.json", config_text(3)}, {"velk_config_export_1.json", config_text(6)}}, 0, 6},
            {"a document deeper in config is none", {{"config/old/a.json", config_text(3)}}, 0, 0},
        };
        for (const Case& c : cases) {
            std::vector<Member> members = c.members;
            // Every case gets the metadata member first, so the unpack is always expected to
            // report it.
            members.insert(members.begin(), {"export_metadata.json", metadata_text()});
            const QByteArray bytes = fixtures::zip(members);
            QTemporaryDir dir;
            const Json r = validate(dir, bytes);
            // The validation record and the unpack result are checked against the same expected
            // numbers, which ties the two selections together.
            QVERIFY2(r["tsdata_files"]["count"] == c.samples, c.label);
            QVERIFY2(r["config_data"]["exists"] == (c.tags > 0), c.label);
            if (c.tags > 0) QVERIFY2(r["config_data"]["tables"]["tags"]["record_count"] == c.tags, c.label);

            QTemporaryDir out;
            // Saving again under the same name writes identical bytes, so both sides read one
            // package.
            const UnpackedPackage u = unpack_package(fixtures::save(dir, "package.zip", bytes), out.path().toStdString());
            QVERIFY2(u.samples.size() == std::size_t(c.samples), c.label);
            QVERIFY2(u.config.has_value() == (c.tags > 0), c.label);
            // The metadata is reported by its member name, not by its path in the output folder.
            QVERIFY2(u.metadata == std::optional<std::string>("export_metadata.json"), c.label);
        }
    }

    // Refused by the validation as a damaged package and by the unpack before
    // it writes anything.
    void unsound_packages_are_refused_by_both() {
        // Four MiB of zeros deflate to a small member, so many names pointing at it would unfold
        // far beyond the archive's size.
        const std::string bomb(4 << 20, '\0');
        std::vector<raw_zip::Entry> twelve;
        // The names run a_00 to a_11. The first belongs to the member itself, so the refusal names
        // a_01, the first entry that reuses its data.
        for (int i = 0; i < 12; ++i) twelve.push_back({0, QString::asprintf("tsdata/a_%02d.npz", i).toStdString()});
        // The explicit length of 37 keeps the NUL and the four bytes after it in the string;
        // without it the string would end at the NUL, after the 32-character name.
        const std::string nul_name("config/velk_config_export_1.json\0evil", 37);
        raw_zip::Member past_end{"tsdata/p.npz", npz_bytes(), false};
        // One MiB is declared for both the packed and the unpacked size, far more than the archive
        // holds, so reading the member would run past the file's end.
        past_end.declared_packed = 1 << 20;
        past_end.declared_size = 1 << 20;
        struct Case {
            const char* label;
            QByteArray bytes;
            std::string member;
            std::string text;
        };
        const std::vector<Case> cases = {
            {"twelve entries share one deflated member",
             raw_zip::build({{"tsdata/a_00.npz", bomb}}, twelve), "tsdata/a_01.npz",
             "ZIP成员数据与其他成员重叠（ZIP炸弹特征）: tsdata/a_01.npz"},
            {"the same name twice",
             fixtures::zip({{"config/velk_config_export_1.json", config_text(7)},
                            {"config/velk_config_export_1.json", config_text(1)}}),
             "config/velk_config_export_1.json", "ZIP成员重名: config/velk_config_export_1.json"},
            {"the same path after normalisation",
             raw_zip::build({{"tsdata/a.npz", npz_bytes()}, {"./tsdata//a.npz", npz_bytes()}}), "./tsdata//a.npz",
             "ZIP成员重名: ./tsdata//a.npz"},
            {"a NUL byte in a name",
             raw_zip::build({{"config/velk_config_export_1.json", config_text(7)}, {nul_name, config_text(1)}}),
             "config/velk_config_export_1.json\\x00evil", "ZIP成员名含有NUL字节: config/velk_config_export_1.json\\x00evil"},
            {"stored bytes past the end", raw_zip::build({past_end}), "tsdata/p.npz",
             "ZIP成员数据超出文件末尾: tsdata/p.npz"},
            {"a name flagged as UTF-8 that is none", raw_zip::build({{"tsdata/\xFF\xC3.npz", npz_bytes()}}),
             "tsdata/\\xff\\xc3.npz", "ZIP成员名不是有效的UTF-8: tsdata/\\xff\\xc3.npz"},
        };
        for (const Case& c : cases) {
            QTemporaryDir dir;
            const Json r = validate(dir, c.bytes);
            // The validation reports one generic damage line carrying the member name, with
            // non-printable bytes escaped as in the expected names. The unpack's exception carries
            // the specific reason, checked below.
            QVERIFY2(r["zip_structure"]["errors"] == Json::array({"ZIP文件损坏: " + c.member}), c.label);
            QVERIFY2(r["overall_status"] == "error", c.label);

            QTemporaryDir out;
            try {
                unpack_package(fixtures::save(dir, "package.zip", c.bytes), out.path().toStdString());
                // Reaching this line means the unpack returned normally, which is a failure for
                // every case.
                QFAIL(c.label);
            } catch (const pack_format::ZipMemberDamagedError& e) {
                QCOMPARE(std::string(e.what()), c.text);
            }
            // An empty output folder shows the refusal came before any member was written,
            // including sound members that precede the bad one.
            QVERIFY2(files_below(out.path()).isEmpty(), c.label);
        }
    }

    // Seven members go in and three files come out. The junk file, the text file under config, the
    // deeper NPZ and the bare tsdata/ directory entry are never written.
    void only_the_members_read_are_written() {
        const QByteArray bytes = fixtures::zip({{"export_metadata.json", metadata_text()},
                                                {"junk.bin", std::string(1 << 20, 'j')},
                                                {"config/notes.txt", "n"},
                                                {"config/velk_config_export_1.json", config_text(4)},
                                                {"tsdata/x/y.npz", npz_bytes()},
                                                {"tsdata/a.npz", npz_bytes()},
                                                {"tsdata/", ""}});
        QTemporaryDir dir;
        QTemporaryDir out;
        const UnpackedPackage u = unpack_package(fixtures::save(dir, "p.zip", bytes), out.path().toStdString());
        // entries counts every member record, including the directory entry and the skipped
        // members.
        QCOMPARE(u.entries, std::size_t(7));
        QCOMPARE(files_below(out.path()),
                 QStringList({"config/velk_config_export_1.json", "export_metadata.json", "tsdata/a.npz"}));
        QCOMPARE(u.config, std::optional<std::string>("config/velk_config_export_1.json"));
        QCOMPARE(u.samples, std::vector<std::string>{"tsdata/a.npz"});
    }

    // A size its stored bytes cannot hold is refused before a byte is written.
    void declared_sizes_beyond_the_stored_bytes() {
        raw_zip::Member deflated{"tsdata/a.npz", std::string(1000, 'x')};
        const std::uint32_t packed = static_cast<std::uint32_t>(raw_zip::deflate_raw(deflated.content).size());
        // This is one byte beyond what the packed bytes may expand to at the 1032:1 cap the
        // message quotes. For example, 10 packed bytes would allow 10320, so 10321 would be
        // refused.
        deflated.declared_size = packed * 1032 + 1;
        raw_zip::Member stored{"tsdata/b.npz", "abc", false};
        // A member that is not deflated may not declare more than its 3 stored bytes, yet the
        // message still quotes the ratio cap.
        stored.declared_size = 4;
        const std::vector<std::pair<raw_zip::Member, std::string>> cases = {
            {deflated, "ZIP成员声明的大小超出其压缩数据所能容纳的上限 (声明 " + std::to_string(packed * 1032 + 1) +
                           " 字节，压缩数据 " + std::to_string(packed) + " 字节，压缩比上限 1032:1): tsdata/a.npz"},
            {stored, "ZIP成员声明的大小超出其压缩数据所能容纳的上限 (声明 4 字节，压缩数据 3 字节，压缩比上限 1032:1): "
                     "tsdata/b.npz"},
        };
        for (const auto& [member, text] : cases) {
            QTemporaryDir dir;
            QTemporaryDir out;
            // A sound member comes first, so an empty output folder proves the sizes of all
            // members are checked before the first write.
            const std::string path = fixtures::save(dir, "p.zip", raw_zip::build({{"tsdata/0.npz", npz_bytes()}, member}));
            try {
                unpack_package(path, out.path().toStdString());
                QFAIL("accepted");
            } catch (const base_kit::Error& e) {
                QCOMPARE(std::string(e.what()), text);
            }
            QCOMPARE(files_below(out.path()), QStringList());
        }
    }

    // Genuine bombs within the deflate ratio: a package of a few hundred KB
    // unfolds to no more than its bound, on disk or in memory, and says so.
    void small_packages_unfold_within_bounds() {
        const std::uint64_t mib = 1 << 20;
        // 256 MiB is the allowance the expected message quotes, and it is also the bound handed to
        // the validation and the loader below.
        const std::uint64_t limit = 256 * mib;
        const QByteArray outer_bytes = fixtures::bomb_package(false, metadata_text(), config_text(4));
        QVERIFY(outer_bytes.size() < 1000000);
        QTemporaryDir dir;
        QTemporaryDir out;
        const std::string outer_path = fixtures::save(dir, "outer.zip", outer_bytes);
        try {
            unpack_package(outer_path, out.path().toStdString());
            QFAIL("accepted");
        } catch (const base_kit::ValueError& e) {
            // The refusal must state this estimate: 300 MiB of unfolded data, plus the exact
            // lengths of the two documents, plus 3 * 4096. Both sides are printed in MB with two
            // decimals, so 300 MiB alone would read 300.00.
            const std::uint64_t need = 300 * mib + metadata_text().size() + config_text(4).size() + 3 * 4096;
            QCOMPARE(std::string(e.what()),
                     "ZIP文件展开后过大: 需要 " + base_kit::format_fixed(double(need) / mib, 2) + " MB，超出 " +
                         base_kit::format_fixed(double(outer_bytes.size()) / mib, 2) + " MB 的压缩包所允许的 256.00 MB");
        }
        // Nothing is written when the total estimate is refused, even though the package itself is
        // small.
        QCOMPARE(files_below(out.path()), QStringList());

        // The sample file unfolds twice: 512 MiB of time stamps inside it,
        // refused from their header by a bound of 256 MiB a file.
        const QByteArray nested = fixtures::bomb_package(true, metadata_text(), config_text(4));
        QVERIFY(nested.size() < 1000000);
        const std::string nested_path = fixtures::save(dir, "nested.zip", nested);
        // 67108864 rows at 20 bytes each give 1342177280 bytes, above the 268435456-byte limit.
        // The row count is 512 MiB divided into eight-byte stamps.
        const std::string too_large = "样本文件展开后过大: 67108864 行需要 1342177280 字节内存，超出上限 " +
                                      std::to_string(limit) + " 字节";
        const auto bounded = [](const std::function<std::string()>& call) {
            // Runs the call in a bounded child, passing 384 MiB. A child that did not exit
            // normally, or grew by more than 64 MiB, gets its growth prefixed to the text, so the
            // comparison fails and shows how much it grew.
            const bounded_child::Outcome o = bounded_child::run(call, 384 << 20);
            if (!o.exited || o.growth > (64 << 20)) return "(grew by " + std::to_string(o.growth) + ") " + o.text;
            return o.text;
        };
        QCOMPARE(bounded([&] {
                     ConsoleCapture quiet;
                     // The validation gets the per-file limit and must list the sample's refusal
                     // under tsdata_files.errors, prefixed by the member name.
                     return validate_export_package(nested_path, true, limit)["tsdata_files"]["errors"].dump();
                 }),
                 Json::array({fixtures::kBombSample + ": " + too_large}).dump());
        QCOMPARE(bounded([&] {
                     const UnpackedPackage u = unpack_package(nested_path, out.path().toStdString());
                     // The unpack writes the sample, and loading it with the limit must be
                     // refused. A load that succeeded would return (loaded) and fail the
                     // comparison.
                     load_npz_file(out.path().toStdString() + "/" + u.samples.at(0), limit);
                     return std::string("(loaded)");
                 }),
                 too_large);
    }

    void free_space_is_checked() {
        QTemporaryDir dir;
        // A need of zero bytes must pass.
        require_free_space(dir.path().toStdString(), 0);
        try {
            // 2^62 bytes is 2^42 MiB, which is 4398046511104, printed with two decimals at the
            // start of the expected message.
            require_free_space(dir.path().toStdString(), std::uint64_t{1} << 62);
            QFAIL("accepted");
        } catch (const base_kit::FileError& e) {
            const std::string text = e.what();
            QVERIFY2(text.rfind("临时目录磁盘空间不足: 需要 4398046511104.00 MB，可用 ", 0) == 0, e.what());
            // The size test keeps the offset from wrapping before the message's tail is compared
            // with the folder in parentheses.
            QVERIFY(text.size() > dir.path().size() + 3 &&
                    text.compare(text.size() - dir.path().size() - 3, std::string::npos,
                                 " (" + dir.path().toStdString() + ")") == 0);
        }
    }

    // Names are removed by their bytes; a link is removed, never followed.
    void the_temporary_folder_always_goes() {
        // This folder lies outside the temporary one and is reached only through a link; its file
        // must survive the removal.
        QTemporaryDir outside;
        fixtures::write_file(outside.filePath("keep.txt"), "k");
        std::string path;
        {
            PrivateTempDir temp;
            path = temp.path();
            QCOMPARE(::mkdir((path + "/tsdata").c_str(), 0700), 0);
            // A folder and two files get names that are not valid UTF-8. One file sits directly in
            // the temporary folder and one sits two levels down.
            QCOMPARE(::mkdir((path + "/tsdata/\xFE").c_str(), 0700), 0);
            for (const std::string name : {"/\xFF.npz", "/tsdata/\xFE/\xFF\x01.npz"}) {
                const int fd = ::open((path + name).c_str(), O_WRONLY | O_CREAT, 0600);
                QVERIFY(fd >= 0);
                ::close(fd);
            }
            QCOMPARE(::symlink(outside.path().toUtf8().constData(), (path + "/tsdata/link").c_str()), 0);
            // An empty optional means the removal succeeded. lstat failing shows the path is gone,
            // and a second call also returns empty, so removal can be repeated.
            QCOMPARE(temp.remove(), std::optional<std::string>());
            struct stat st;
            QCOMPARE(::lstat(path.c_str(), &st), -1);
            QCOMPARE(temp.remove(), std::optional<std::string>());
        }
        // The kept file shows the link was deleted as a link rather than followed into the outside
        // folder.
        QVERIFY(QFileInfo::exists(outside.filePath("keep.txt")));
    }
};

QTEST_GUILESS_MAIN(TestPackageUnpack)
#include "test_package_unpack.moc"
