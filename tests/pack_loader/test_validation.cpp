/*
 * Tests for validate_export_package. Each test builds a ZIP package from fixture Members, saves it
 * in a temporary directory, validates it and checks both the returned JSON report and the console
 * lines it printed. sound_members gives a minimal package: metadata, configuration and one sample
 * file. The other cases add, remove or damage members of that package. run hides the console
 * output unless the caller already holds a ConsoleCapture.
 */
#include "bounded_child.h"
#include "console_capture.h"
#include "package_builder.h"
#include "validation.h"

#include <QtTest>

using fixtures::Json;
using fixtures::Member;
using pack_loader::validate_export_package;

namespace {

const std::string kNpz = "tsdata/chunk_1.npz";

// The metadata declares metadata_total records. The default of 10 matches the configuration total
// that archive_layout_and_tables prints, so a sound package reports no consistency issue.
std::vector<Member> sound_members(const Json& metadata_total = 10) {
    // Two timestamps 3599.5 seconds apart and two distinct tag ids. The detailed check reports
    // these as a 1.0 hour range with 2 unique tags.
    const QByteArray npz = fixtures::sample_npz({1754200645.5, 1754204245.0}, {1, 2}, {0.5, 1.5});
    // The sample file is stored uncompressed (flag false, as with the stored notes below). Tests
    // that replace its data with members.back() rely on it staying last.
    return {{"export_metadata.json", fixtures::dumps(fixtures::metadata_document(metadata_total))},
            {"config/velk_config.json", fixtures::dumps(fixtures::config_document(fixtures::four_tables()))},
            {kNpz, npz.toStdString(), false}};
}

// Takes the vector by value and removes every member with that name, so duplicates are dropped as
// well.
std::vector<Member> without(std::vector<Member> members, const std::string& name) {
    members.erase(std::remove_if(members.begin(), members.end(), [&](const Member& m) { return m.name == name; }),
                  members.end());
    return members;
}

// keep is only tested for null. When the caller passes its own capture, that capture is already
// recording, so no second capture is opened.
Json run(const QTemporaryDir& dir, const QByteArray& bytes, bool detailed = false,
         ConsoleCapture* keep = nullptr) {
    const std::string path = fixtures::save(dir, "package.zip", bytes);
    if (keep) return validate_export_package(path, detailed);
    ConsoleCapture quiet;
    return validate_export_package(path, detailed);
}

}  // namespace

class TestValidation : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    // With no file, validation stops after step 1. The report still carries a numeric integer
    // size, a null hash and a zip_structure without an errors key. Its first key is
    // validation_time, which the ordered JSON preserves.
    void missing_file_returns_after_step_one() {
        ConsoleCapture out;
        const Json r = validate_export_package("/no/such/package.zip");
        const std::vector<std::string> expected = {"=== 开始验证导出包 ===", "文件路径: /no/such/package.zip",
                                                   "详细检查: 否", "", "--- 步骤1: 基础文件检查 ---",
                                                   "✗ 文件不存在: /no/such/package.zip"};
        QCOMPARE(out.lines(), expected);
        QCOMPARE(r["overall_status"], Json("error"));
        QCOMPARE(r["recommendations"], Json::array({"导出文件不存在，请检查文件路径"}));
        QVERIFY(r["file_size_mb"].is_number_integer());
        QVERIFY(r["file_hash"].is_null());
        QVERIFY(!r["zip_structure"].contains("errors"));
        QCOMPARE(r.begin().key(), std::string("validation_time"));
    }

    // JSON text is not an archive. The ZIP error becomes the last console line, and the
    // recommendations stay empty. The hash is still computed, 32 characters long.
    void file_that_is_no_archive() {
        QTemporaryDir dir;
        ConsoleCapture out;
        const Json r = run(dir, QByteArray("{\"tables\": {}}"), false, &out);
        QCOMPARE(r["overall_status"], Json("error"));
        QVERIFY(r["recommendations"].empty());
        const std::string error = r["zip_structure"]["errors"][0];
        QVERIFY(error.rfind("无效的ZIP文件: ", 0) == 0);
        QCOMPARE(out.lines().back(), "✗ " + error);
        QCOMPARE(r["file_hash"].get<std::string>().size(), std::size_t{32});
    }

    // Every fault of one member reads as the CRC case: named in step 2, and
    // every later step still runs.
    void damaged_member_is_named_and_the_steps_go_on() {
        using fixtures::HeaderField;
        // Adds notes.txt to the three sound members, giving the 4 entries that total_files is
        // expected to report.
        const auto with_notes = [](const Member& notes) {
            std::vector<Member> members = sound_members();
            members.push_back(notes);
            return fixtures::zip(members);
        };
        const Member stored{"notes.txt", "some notes to damage", false};
        // The deflated notes are 3000 bytes long so that there is a real compressed stream for
        // with_corrupt_stream to break.
        const Member deflated{"notes.txt", std::string(3000, 'n'), true};
        // Five different ways of damaging notes.txt must all produce the same single error and
        // status. The untouched configuration must still validate.
        const struct {
            const char* label;
            QByteArray package;
        } cases[] = {
            {"crc", fixtures::with_bad_crc(with_notes(stored), "notes.txt")},
            {"corrupt deflate stream", fixtures::with_corrupt_stream(with_notes(deflated), "notes.txt")},
            {"method 12", fixtures::with_header_field(with_notes(stored), "notes.txt", HeaderField::method, 12)},
            {"encrypted", fixtures::with_header_field(with_notes(stored), "notes.txt", HeaderField::flags, 1)},
            {"shorter than declared", with_notes({"notes.txt", "short notes", true, 5000})},
        };
        for (const auto& c : cases) {
            // A fresh directory for each case keeps one case's package.zip from being read by the
            // next.
            QTemporaryDir dir;
            ConsoleCapture out;
            const Json r = run(dir, c.package, false, &out);
            QVERIFY2(r["zip_structure"]["errors"] == Json::array({"ZIP文件损坏: notes.txt"}), c.label);
            QVERIFY2(out.has_line("✗ ZIP文件损坏: notes.txt"), c.label);
            QCOMPARE(r["zip_structure"]["is_valid_zip"], Json(false));
            QCOMPARE(r["zip_structure"]["total_files"], Json(4));
            QCOMPARE(r["config_data"]["valid"], Json(true));
            QCOMPARE(r["overall_status"], Json("error"));
            QCOMPARE(r["recommendations"], Json::array({"ZIP文件损坏，无法导入"}));
            QVERIFY2(out.has_line("✓ 验证完成"), c.label);
        }
    }

    // A sample file whose time_stamp.npy declares 200 MiB in 1 KB (within
    // the bound on a file's arrays): the detailed check reports the member
    // as damaged without reserving what it declares.
    void forged_sample_sizes_cost_nothing() {
        // The header declares 26214384 float64 elements (209,715,072 bytes), yet only 1000 zero
        // bytes of data follow.
        const std::string head = fixtures::npy("<f8", "(26214384,)", std::string(1000, '\0'));
        // The ZIP directory declares 200 << 20 = 209,715,200 bytes for this member. That figure is
        // the one the expected error message cites.
        const QByteArray npz = fixtures::zip({{"time_stamp.npy", head, true, std::uint64_t{200} << 20},
                                              {"tag_id.npy", fixtures::npy_i4({1})},
                                              {"value.npy", fixtures::npy_f8({0.5})}});
        std::vector<Member> members = sound_members();
        members.back().data = npz.toStdString();
        QTemporaryDir dir;
        const std::string path = fixtures::save(dir, "package.zip", fixtures::zip(members));
        // Runs the validation through bounded_child::run with 256 << 20 as its second argument.
        // The lambda returns the errors as text, so the result can come back as out.text.
        const bounded_child::Outcome out = bounded_child::run(
            [&] {
                ConsoleCapture quiet;
                // The third argument raises the array bound to 1 << 30 (1 GiB). The 200 MiB
                // declaration passes that bound, so the refusal has to come from the length check.
                return validate_export_package(path, true, std::uint64_t{1} << 30)["tsdata_files"]["errors"].dump();
            },
            std::uint64_t{256} << 20);
        QVERIFY(out.exited);
        QCOMPARE(out.text, Json::array({kNpz + ": ZIP成员数据长度与目录不符: time_stamp.npy (解压得到 " +
                                        std::to_string(head.size()) + " 字节，目录声明 209715200 字节)"})
                               .dump());
        // Growth must stay below 32 MiB, far under the 200 MiB declared. This shows the declared
        // size was never reserved.
        QVERIFY2(out.growth < (std::uint64_t{32} << 20), std::to_string(out.growth).c_str());
    }

    // The count of errors selects the verdict: 0 gives excellent, 2 gives good and 3 gives
    // warning. Some causes also add their own recommendation.
    void verdicts_and_recommendations() {
        Json three_tables = fixtures::four_tables();
        three_tables.erase("tags");
        Json two_tables = three_tables;
        two_tables.erase("units");
        // Replaces only the configuration member's tables. Each removed table counts as one error.
        const auto with_config = [](std::vector<Member> members, const Json& tables) {
            for (Member& m : members)
                if (m.name == "config/velk_config.json") m.data = fixtures::dumps(fixtures::config_document(tables));
            return members;
        };
        struct Case {
            const char* label;
            std::vector<Member> members;
            const char* status;
            Json recommendations;
        };
        // The count mismatch adds its recommendation ahead of the verdict without changing the
        // status. A declared 10.0 compares equal to 10, so it adds nothing.
        const std::vector<Case> cases = {
            {"no errors", sound_members(), "excellent", {"导出包完整无误，可以正常导入"}},
            {"two errors", with_config(sound_members(), two_tables), "good", {"导出包基本完整，存在少量问题但可以导入"}},
            {"three errors", without(with_config(sound_members(), two_tables), kNpz), "warning",
             {"导出包存在多个问题，建议检查后再导入", "缺少时间序列数据文件"}},
            {"no metadata", without(sound_members(), "export_metadata.json"), "good",
             {"导出包基本完整，存在少量问题但可以导入", "缺少元数据文件，无法验证导出完整性"}},
            {"declared count differs", sound_members(11), "excellent",
             {"元数据与配置数据记录数不一致，可能数据不完整", "导出包完整无误，可以正常导入"}},
            {"declared as a real", sound_members(10.0), "excellent", {"导出包完整无误，可以正常导入"}},
        };
        for (const Case& c : cases) {
            QTemporaryDir dir;
            // Validation output is discarded here because run gets no capture.
            const Json r = run(dir, fixtures::zip(c.members));
            QVERIFY2(r["overall_status"] == c.status, c.label);
            QVERIFY2(r["recommendations"] == c.recommendations, c.label);
        }
    }

    // Checks the report layout on a package that also holds an explicit tsdata/ directory entry.
    void archive_layout_and_tables() {
        std::vector<Member> members = sound_members();
        // The directory entry counts in total_files (3 members + 1 = 4) but adds no name under
        // directory_structure.
        members.insert(members.begin(), {"tsdata/", ""});
        QTemporaryDir dir;
        ConsoleCapture out;
        const Json r = run(dir, fixtures::zip(members), false, &out);
        const Json& zs = r["zip_structure"];
        QCOMPARE(zs["total_files"], Json(4));
        // Files at the root are listed under the "_files" key. Directories keep the order in which
        // their members first appear.
        QCOMPARE(zs["directory_structure"].dump(),
                 Json::parse(R"({"tsdata": {"_files": ["chunk_1.npz"]}, "_files": ["export_metadata.json"],
                                 "config": {"_files": ["velk_config.json"]}})")
                     .dump());
        // The top-level keys print as a Python list repr, and "_files" is included among them.
        QVERIFY(out.has_line("  顶级目录: ['tsdata', '_files', 'config']"));
        QCOMPARE(r["config_data"]["tables"].begin().key(), std::string("units"));
        QCOMPARE(r["config_data"]["tables"]["units"].dump(), R"({"exists":true,"record_count":2,"columns":[]})");
        // Without the detailed check, each sample file entry has only 3 keys and no time range is
        // computed.
        QCOMPARE(r["tsdata_files"]["files"][0].size(), std::size_t{3});
        QVERIFY(r["tsdata_files"]["time_range"].is_null());
        QVERIFY(out.has_line("  ✓ NPZ文件总大小: 0.00 MB"));
        QVERIFY(out.has_line("✓ 配置数据验证通过，总计 10 条记录"));
    }

    // Row counts add up as Python's integers: exactly, however long, never wrapping.
    void config_totals_are_exact() {
        struct Case {
            std::vector<const char*> counts;  // units, metrics, sources, tags
            const char* total;
            const char* grouped;
        };
        const std::vector<Case> cases = {
            {{"18446744073709551615", "1", "1", "7"}, "18446744073709551624", "18,446,744,073,709,551,624"},
            {{"9223372036854775807", "1", "1", "7"}, "9223372036854775816", "9,223,372,036,854,775,816"},
            {{"-9223372036854775808", "-1", "0", "0"}, "-9223372036854775809", "-9,223,372,036,854,775,809"},
            {{"18446744073709551615", "-18446744073709551615", "0", "5"}, "5", "5"},
            {{"100000000000000000000000000000000000000000", "100000000000000000000000000000000000000000", "-1", "0"},
             "199999999999999999999999999999999999999999",
             "199,999,999,999,999,999,999,999,999,999,999,999,999,999"},
            {{"2", "3", "1", "4"}, "10", "10"},
        };
        for (const Case& c : cases) {
            Json tables = fixtures::four_tables();
            const char* names[] = {"units", "metrics", "sources", "tags"};
            for (int i = 0; i < 4; ++i) tables[names[i]]["row_count"] = base_kit::json_integer(c.counts[std::size_t(i)]);
            std::vector<Member> members = sound_members(base_kit::json_integer(c.total));
            // members[1] is the configuration member in sound_members.
            members[1].data = fixtures::dumps(fixtures::config_document(tables));
            QTemporaryDir dir;
            ConsoleCapture out;
            const Json r = run(dir, fixtures::zip(members), false, &out);
            QCOMPARE(base_kit::json_dumps(r["config_data"]["total_records"]), std::string(c.total));
            QVERIFY2(out.has_line(std::string("✓ 配置数据验证通过，总计 ") + c.total + " 条记录"), c.total);
            QVERIFY2(r["integrity_checks"]["metadata_config_consistency"] == true, c.total);
            ConsoleCapture report;
            pack_loader::print_validation_report(r);
            QVERIFY2(report.has_line(std::string("  总记录数: ") + c.grouped), c.total);
        }
    }

    // The root file a.txt is filed under the "_files" key, while the member _files/b.txt makes
    // "_files" a directory. The clash aborts the whole validation, which then reports a general
    // error.
    void files_key_clash_fails_the_whole_validation() {
        QTemporaryDir dir;
        const Json r = run(dir, fixtures::zip({{"a.txt", "x"}, {"_files/b.txt", "y"}}));
        QCOMPARE(r["overall_status"], Json("error"));
        QVERIFY(r["recommendations"][0].get<std::string>().rfind("验证过程中发生错误: ", 0) == 0);
    }

    // A string row_count is copied into the report as given. It then fails the summing, so
    // total_records stays 0. Tables before metrics are still printed, metrics is not, and the
    // single error leaves the status at good.
    void config_row_count_of_wrong_kind_fails_step_four_only() {
        Json tables = fixtures::four_tables();
        tables["metrics"]["row_count"] = "3";
        std::vector<Member> members = sound_members();
        members[1].data = fixtures::dumps(fixtures::config_document(tables));
        QTemporaryDir dir;
        ConsoleCapture out;
        const Json r = run(dir, fixtures::zip(members), false, &out);
        const Json& cd = r["config_data"];
        QCOMPARE(cd["tables"]["metrics"]["record_count"], Json("3"));
        QCOMPARE(cd["total_records"], Json(0));
        QVERIFY(cd["errors"][0].get<std::string>().rfind("配置数据读取失败: ", 0) == 0);
        QVERIFY(out.has_line("  ✓ units: 2 条记录"));
        QVERIFY(!out.has_line("  ✓ metrics: 3 条记录"));
        QCOMPARE(r["overall_status"], Json("good"));
    }

    // A leading UTF-8 byte order mark is accepted. A NaN row total prints as "nan".
    void metadata_with_byte_order_mark_nan_and_null_time_range() {
        Json md = fixtures::metadata_document(10);
        md["tsdata_summary"]["total_rows"] = std::nan("");
        std::vector<Member> members = sound_members();
        members[0].data = "\xEF\xBB\xBF" + fixtures::dumps(md);
        QTemporaryDir dir;
        ConsoleCapture out;
        Json r = run(dir, fixtures::zip(members), false, &out);
        QCOMPARE(r["metadata"]["valid"], Json(true));
        QVERIFY(out.has_line("  时间序列: nan 行数据"));
        QVERIFY(out.has_line("  时间范围: 2025-08-01T00:00:00 ~ 2025-08-02T00:00:00"));

        // The same NaN metadata with a null time range is still valid but records exactly one read
        // error.
        md["export_info"]["time_range"] = nullptr;
        members[0].data = fixtures::dumps(md);
        QTemporaryDir dir2;
        r = run(dir2, fixtures::zip(members));
        QCOMPARE(r["metadata"]["valid"], Json(true));
        QCOMPARE(r["metadata"]["errors"].size(), std::size_t{1});
        QVERIFY(r["metadata"]["errors"][0].get<std::string>().rfind("元数据读取失败: ", 0) == 0);
    }

    // The detailed check bounds each sample file by itself: files that pass
    // the bound only together all load; one beyond it is refused alone.
    void detailed_check_bounds_each_file() {
        // n timestamps one second apart, with a single tag and value.
        const auto rows = [](int n) {
            std::vector<double> ts(std::size_t(n), 1754200645.0);
            for (std::size_t i = 0; i < ts.size(); ++i) ts[i] += double(i);
            return fixtures::sample_npz(ts, {1}, {0.5}).toStdString();
        };
        std::vector<Member> members = sound_members();
        members.back().data = rows(1000);
        members.push_back({"tsdata/chunk_2.npz", rows(1250), false});
        members.push_back({"tsdata/chunk_3.npz", rows(1251), false});
        const std::string path = fixtures::save(dir_, "per_file.zip", fixtures::zip(members));
        ConsoleCapture quiet;
        // The bound is 25000 bytes. The expected message implies 20 bytes a row: 1250 rows need
        // exactly 25000 and pass, while 1251 rows need 25020 and fail. The first two files
        // together exceed the bound, yet both load, because each file is checked on its own.
        const Json ts = validate_export_package(path, true, 25000)["tsdata_files"];
        QCOMPARE(ts["errors"].dump(),
                 Json::array({"tsdata/chunk_3.npz: 样本文件展开后过大: 1251 行需要 25020 字节内存，超出上限 25000 字节"})
                     .dump());
        QCOMPARE(ts["files"][0]["row_count"], Json(1000));
        QCOMPARE(ts["files"][1]["row_count"], Json(1250));
    }

    // Only the first three sample files get the detailed fields. The fourth, late.npz, keeps the 3
    // basic keys.
    void detailed_check_of_the_first_three_members() {
        std::vector<Member> members = sound_members();
        members.push_back({"tsdata/empty.npz", fixtures::sample_npz({}, {}, {}).toStdString(), false});
        members.push_back({"tsdata/broken.npz", "not an archive", false});
        members.push_back({"tsdata/late.npz", fixtures::sample_npz({1}, {1}, {1}).toStdString(), false});
        QTemporaryDir dir;
        ConsoleCapture out;
        const Json r = run(dir, fixtures::zip(members), true, &out);
        const Json& ts = r["tsdata_files"];
        const Json& first = ts["files"][0];
        std::vector<std::string> keys;
        for (const auto& item : first.items()) keys.push_back(item.key());
        QCOMPARE(keys, (std::vector<std::string>{"filename", "size_mb", "compressed_size_mb", "valid", "row_count",
                                                 "time_range", "unique_tags"}));
        // 1754200645.5 and 1754204245.0 render as these UTC times, 3599.5 seconds apart, which the
        // range reports as 1.0 hours.
        QCOMPARE(first["time_range"]["start"], Json("2025-08-03T01:57:25.500000"));
        QCOMPARE(first["time_range"]["end"], Json("2025-08-03T02:57:25"));
        QCOMPARE(first["unique_tags"], Json(2));
        QCOMPARE(ts["files"][1]["error"], Json("文件为空"));
        QVERIFY(ts["files"][2]["error"].get<std::string>().rfind("加载NPZ失败: ", 0) == 0);
        QCOMPARE(ts["files"][3].size(), std::size_t{3});
        QCOMPARE(ts["errors"][0], Json("tsdata/empty.npz: 文件为空"));
        QVERIFY(ts["errors"][1].get<std::string>().rfind("tsdata/broken.npz: ", 0) == 0);
        QCOMPARE(ts["time_range"].dump(),
                 R"({"start":"2025-08-03T01:57:25.500000","end":"2025-08-03T02:57:25","duration_hours":1.0})");
        QVERIFY(out.has_line("    ✓ chunk_1.npz: 2 行, 2 个标签"));
        QVERIFY(out.has_line("    ⚠ empty.npz: 文件为空"));
        QVERIFY(out.has_line("  ✓ 时间范围: 2025-08-03 01:57:25.500000 ~ 2025-08-03 02:57:25"));
        QCOMPARE(r["integrity_checks"]["time_continuity"], Json(true));
        // The empty and the unreadable files make two errors, so the status is good and not
        // excellent.
        QCOMPARE(r["overall_status"], Json("good"));
    }

    // A sample file with two members of one name is damaged (numpy would read
    // the other one); its name, line feed and all, prints escaped.
    void ambiguous_sample_file_is_refused_and_names_print_escaped() {
        // The member name holds a line feed followed by text shaped like a success line. Escaping
        // it as \n keeps any printed line from starting with "✓ ok.npz".
        std::vector<Member> members = sound_members();
        const QByteArray twice = fixtures::zip({{"time_stamp.npy", fixtures::npy_f8({1})},
                                                {"tag_id.npy", fixtures::npy_i4({1})},
                                                {"value.npy", fixtures::npy_f8({1})},
                                                {"value.npy", fixtures::npy_f8({2})}});
        members.push_back({"tsdata/twice\n✓ ok.npz", twice.toStdString(), false});
        QTemporaryDir dir;
        ConsoleCapture out;
        const Json r = run(dir, fixtures::zip(members), true, &out);
        const Json& ts = r["tsdata_files"];
        QCOMPARE(ts["files"][1]["valid"], Json(false));
        QCOMPARE(ts["files"][1]["error"], Json("加载NPZ失败: ZIP成员重名: value.npy"));
        QCOMPARE(ts["errors"], Json::array({"tsdata/twice\\n✓ ok.npz: ZIP成员重名: value.npy"}));
        QVERIFY(out.has_line("    ✗ twice\\n✓ ok.npz: ZIP成员重名: value.npy"));
        for (const std::string& line : out.lines()) QVERIFY2(line.rfind("✓ ok.npz", 0) != 0, line.c_str());
    }
};

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(TestValidation)
#include "test_validation.moc"
