/*
 * Runs the validation steps of an export package in order, each writing its findings into one JSON
 * record and the later ones reading what the earlier left there. new_record fills every key with a
 * default first, so an early stop still returns a record the report can print.
 */
#include "validation.h"

#include "console.h"
#include "date_time.h"
#include "py_text.h"
#include "validation_steps.h"
#include "zip_reader.h"

#include <exception>

namespace pack_loader {
namespace {

// The defaults describe a package found lacking; a step sets a flag to true or a count only once
// it has found the thing. data_completeness starts at 100.0 and no step sets it.
Json new_record(const std::string& export_file) {
    Json r = Json::object();
    r["validation_time"] = base_kit::DateTime::now_local().naive().isoformat();
    r["file_path"] = export_file;
    r["file_exists"] = false;
    r["file_size_mb"] = 0;
    r["file_hash"] = nullptr;
    r["zip_structure"] = {{"is_valid_zip", false},
                          {"total_files", 0},
                          {"file_list", Json::array()},
                          {"directory_structure", Json::object()}};
    r["metadata"] = {{"exists", false}, {"valid", false}, {"content", nullptr}, {"errors", Json::array()}};
    r["config_data"] = {{"exists", false},
                        {"valid", false},
                        {"tables", Json::object()},
                        {"total_records", 0},
                        {"errors", Json::array()}};
    r["tsdata_files"] = {{"count", 0},
                         {"total_size_mb", 0},
                         {"files", Json::array()},
                         {"time_range", nullptr},
                         {"errors", Json::array()}};
    r["integrity_checks"] = {{"metadata_config_consistency", false},
                             {"time_continuity", false},
                             {"tag_id_validity", false},
                             {"data_completeness", 100.0}};
    r["overall_status"] = "unknown";
    r["recommendations"] = Json::array();
    return r;
}

}  // namespace

Json validate_export_package(const std::string& export_file, bool detailed_check, std::uint64_t sample_memory_limit) {
    base_kit::console_line("=== 开始验证导出包 ===");
    base_kit::console_line("文件路径: " + base_kit::shown_text(export_file));
    base_kit::console_line(std::string("详细检查: ") + (detailed_check ? "是" : "否"));
    Json result = new_record(export_file);
    try {
        // A missing file or an unreadable archive ends the run here, with overall_status already
        // set to error by that step.
        if (!validation::check_file(result, export_file)) return result;
        std::vector<std::string> file_list;
        const auto zip = validation::check_archive(result, export_file, file_list);
        if (!zip) return result;
        // The memory the parsed metadata document holds is passed on, so the configuration
        // document gets only what is left of the same bound.
        const std::uint64_t metadata_memory = validation::check_metadata(result, *zip, file_list);
        validation::check_config(result, *zip, file_list, metadata_memory);
        validation::check_samples(result, *zip, file_list, detailed_check, sample_memory_limit);
        validation::check_integrity(result, detailed_check);
        validation::decide_verdict(result);
    } catch (const std::exception& e) {
        const std::string message = "验证过程中发生错误: " + base_kit::shown_text(e.what());
        // The inner try keeps the no-throw promise even when printing the message fails; the
        // status and recommendation are still recorded.
        try {
            base_kit::console_line("✗ " + message);
        } catch (...) {
        }
        result["overall_status"] = "error";
        result["recommendations"].push_back(message);
    }
    return result;
}

}  // namespace pack_loader
