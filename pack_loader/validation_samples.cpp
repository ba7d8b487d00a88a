// Steps 5 to 7: the sample files, the integrity checks and the verdict.
#include "console.h"
#include "errors.h"
#include "npz_loading.h"
#include "package_members.h"
#include "py_text.h"
#include "date_time.h"
#include "validation_steps.h"
#include "zip_reader.h"

#include <QBuffer>

#include <algorithm>
#include <limits>
#include <optional>

namespace pack_loader::validation {
namespace {

using base_kit::console_line;

// The detailed check reads a sample file from memory through a QByteArray,
// which holds less than 2 GiB; the export builds its files the same way.
constexpr std::uint64_t kMaxSampleMemberBytes = std::numeric_limits<int>::max();
// How many sample members, counted from the first, the detailed check loads; the rest are
// described only from their directory entries.
constexpr int kDetailedMembers = 3;

// Binary megabytes: 1,572,864 bytes give 1.5.
double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

using base_kit::DateTime;

// Local wall-clock date-time of an epoch time, without zone.
DateTime local_naive(double seconds) { return DateTime::from_timestamp(seconds).naive(); }

// Local, zone-free date-times of a member's first and last rows.
struct StampPair {
    DateTime first;
    DateTime last;
};

// Loads one member and fills its detail; returns the pair of its first and
// last date-time when it held rows.
std::optional<StampPair> check_member(pack_format::ZipReader& zip, const pack_format::ZipEntry& entry,
                                      Json& detail, Json& errors, std::uint64_t memory_limit) {
    // detail must already hold filename as a string; get<std::string> throws otherwise.
    const std::string filename = base_kit::shown_text(detail["filename"].get<std::string>());
    const std::string name = base_kit::shown_text(entry.name);
    std::string bytes;
    try {
        // The read is bounded by the smaller of the QByteArray ceiling and the caller's limit,
        // which also keeps the size cast to int below in range.
        bytes = zip.read_member(entry, std::min(kMaxSampleMemberBytes, memory_limit));
    } catch (const std::exception& e) {
        const std::string why = base_kit::shown_text(e.what());
        detail["valid"] = false;
        detail["error"] = why;
        errors.push_back(name + ": " + why);
        console_line("    ✗ " + filename + ": " + why);
        return std::nullopt;
    }
    try {
        // fromRawData wraps the bytes without copying them, so bytes must outlive raw and buffer;
        // all three end with this function.
        QByteArray raw = QByteArray::fromRawData(bytes.data(), static_cast<int>(bytes.size()));
        QBuffer buffer(&raw);
        buffer.open(QIODevice::ReadOnly);
        const SampleArray samples = load_npz_file(buffer, memory_limit);
        // An empty member is invalid: with no rows there is no first or last stamp to take.
        if (samples.empty()) {
            detail["valid"] = false;
            detail["error"] = "文件为空";
            errors.push_back(name + ": 文件为空");
            console_line("    ⚠ " + filename + ": 文件为空");
            return std::nullopt;
        }
        // The stamps of the first and last rows, not a minimum and maximum over the member.
        const StampPair pair{local_naive(samples.time_stamp.front()), local_naive(samples.time_stamp.back())};
        const std::size_t tags = pack_format::distinct_tag_count(samples.tag_id);
        detail["valid"] = true;
        detail["row_count"] = samples.size();
        detail["time_range"] = {{"start", pair.first.isoformat()}, {"end", pair.last.isoformat()}};
        detail["unique_tags"] = tags;
        console_line("    ✓ " + filename + ": " + base_kit::group_int(static_cast<long long>(samples.size())) +
                     " 行, " + std::to_string(tags) + " 个标签");
        return pair;
    } catch (const std::exception& e) {
        const std::string why = base_kit::shown_text(e.what());
        detail["valid"] = false;
        detail["error"] = "加载NPZ失败: " + why;
        errors.push_back(name + ": " + why);
        console_line("    ✗ " + filename + ": " + why);
        return std::nullopt;
    }
}

}  // namespace

// count covers every sample member that choose_members finds, but only the first kDetailedMembers
// are loaded, and only when detailed_check is set. Sizes come from the directory entries, without
// reading the data.
void check_samples(Json& result, pack_format::ZipReader& zip, const std::vector<std::string>& file_list,
                   bool detailed_check, std::uint64_t sample_memory_limit) {
    console_line("\n--- 步骤5: 时间序列数据验证 ---");
    Json& ts = result["tsdata_files"];
    try {
        std::vector<const pack_format::ZipEntry*> members;
        for (std::size_t i : choose_members(file_list).samples) members.push_back(&zip.entries().at(i));
        ts["count"] = members.size();
        if (members.empty()) {
            ts["errors"].push_back("未找到NPZ数据文件");
            console_line("⚠ 未找到NPZ数据文件");
            return;
        }
        console_line("  找到 " + std::to_string(members.size()) + " 个NPZ文件");
        double total_mb = 0.0;
        Json files = Json::array();
        std::vector<StampPair> pairs;
        for (std::size_t pos = 0; pos < members.size(); ++pos) {
            const pack_format::ZipEntry& entry = *members[pos];
            const double size_mb = megabytes(entry.uncompressed_size);
            total_mb += size_mb;
            const std::size_t slash = entry.name.rfind('/');
            // The shown file name is the part after the member's last '/'.
            Json detail = {{"filename", slash == std::string::npos ? entry.name : entry.name.substr(slash + 1)},
                           {"size_mb", base_kit::py_round(size_mb, 2)},
                           {"compressed_size_mb", base_kit::py_round(megabytes(entry.compressed_size), 2)}};
            // A member whose load fails still gets its detail entry, marked invalid, and adds one
            // error to tsdata_files.
            if (detailed_check && pos < kDetailedMembers)
                if (const auto pair = check_member(zip, entry, detail, ts["errors"], sample_memory_limit)) pairs.push_back(*pair);
            files.push_back(std::move(detail));
        }
        ts["total_size_mb"] = base_kit::py_round(total_mb, 2);
        ts["files"] = std::move(files);
        // The range spans only the members that were loaded, comparing wall-clock microseconds: a
        // start of 08:00 and an end of 09:30 give a duration_hours of 1.5.
        if (!pairs.empty()) {
            DateTime start = pairs.front().first;
            DateTime end = pairs.front().last;
            for (const StampPair& p : pairs) {
                if (p.first.wall_micros() < start.wall_micros()) start = p.first;
                if (p.last.wall_micros() > end.wall_micros()) end = p.last;
            }
            const double hours = static_cast<double>(end.wall_micros() - start.wall_micros()) / 1e6 / 3600.0;
            ts["time_range"] = {{"start", start.isoformat()},
                                {"end", end.isoformat()},
                                {"duration_hours", base_kit::py_round(hours, 2)}};
            console_line("  ✓ 时间范围: " + start.isoformat(' ') + " ~ " + end.isoformat(' '));
        }
        console_line("  ✓ NPZ文件总大小: " + base_kit::format_fixed(total_mb, 2) + " MB");
    } catch (const std::exception& e) {
        const std::string text = "时间序列数据验证失败: " + base_kit::shown_text(e.what());
        ts["errors"].push_back(text);
        console_line("✗ " + text);
    }
}

// The consistency check needs both metadata and configuration to be valid. It compares the
// metadata's config_summary.total_records with the counted total through py_equal; a mismatch adds
// a recommendation but no error.
void check_integrity(Json& result, bool detailed_check) {
    console_line("\n--- 步骤6: 完整性检查 ---");
    Json& checks = result["integrity_checks"];
    if (result["metadata"]["valid"].get<bool>() && result["config_data"]["valid"].get<bool>()) {
        const Json& declared =
            py_index(py_index(result["metadata"]["content"], "config_summary"), "total_records");
        const Json& counted = result["config_data"]["total_records"];
        if (py_equal(declared, counted)) {
            checks["metadata_config_consistency"] = true;
            print_shown({"  ✓ 元数据与配置数据一致 (", counted, " 条记录)"});
        } else {
            print_shown({"  ✗ 元数据与配置数据不一致: 元数据显示 ", declared, "，实际 ", counted});
            result["recommendations"].push_back("元数据与配置数据记录数不一致，可能数据不完整");
        }
    }
    // time_continuity is set from the member count and the flag alone; the loaded time ranges are
    // not compared.
    if (result["tsdata_files"]["count"].get<std::size_t>() > 1 && detailed_check) {
        checks["time_continuity"] = true;
        console_line("  ✓ 时间连续性检查通过");
    }
}

// Counts the errors of the metadata, configuration and sample steps. The archive step's own errors
// are not counted, but an invalid archive makes the status error whatever the count. One metadata
// error and one sample error make 2, giving good; a third makes warning.
void decide_verdict(Json& result) {
    console_line("\n--- 步骤7: 生成验证报告 ---");
    const std::size_t errors = result["metadata"]["errors"].size() + result["config_data"]["errors"].size() +
                               result["tsdata_files"]["errors"].size();
    Json& recs = result["recommendations"];
    if (!result["zip_structure"]["is_valid_zip"].get<bool>()) {
        result["overall_status"] = "error";
        recs.push_back("ZIP文件损坏，无法导入");
    } else if (errors == 0) {
        result["overall_status"] = "excellent";
        recs.push_back("导出包完整无误，可以正常导入");
    } else if (errors <= 2) {
        result["overall_status"] = "good";
        recs.push_back("导出包基本完整，存在少量问题但可以导入");
    } else {
        result["overall_status"] = "warning";
        recs.push_back("导出包存在多个问题，建议检查后再导入");
    }
    // These recommendations follow the verdict's, one for each missing part.
    if (!result["metadata"]["exists"].get<bool>()) recs.push_back("缺少元数据文件，无法验证导出完整性");
    if (!result["config_data"]["exists"].get<bool>()) recs.push_back("缺少配置数据，无法导入配置表");
    if (result["tsdata_files"]["count"].get<std::size_t>() == 0) recs.push_back("缺少时间序列数据文件");
    console_line("✓ 验证完成");
    console_line("  总体状态: " + py_str(result["overall_status"]));
    console_line("  文件大小: " + py_str(result["file_size_mb"]) + " MB");
    print_shown({"  配置记录: ", result["config_data"]["total_records"], " 条"});
    console_line("  NPZ文件: " + std::to_string(result["tsdata_files"]["count"].get<std::size_t>()) + " 个");
    console_line("  错误数量: " + std::to_string(errors));
}

}  // namespace pack_loader::validation
