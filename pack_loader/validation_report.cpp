// The printed report of a ValidationResult.
#include "console.h"
#include "errors.h"
#include "json_text.h"
#include "py_text.h"
#include "py_values.h"
#include "validation.h"

#include <QString>

namespace pack_loader {
namespace {

using base_kit::console_line;

const char* kRule = "============================================================";

const char* check_mark(const Json& v) { return py_truthy(v) ? "✓" : "✗"; }

std::string grouped(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
    if (!v.is_number() && !base_kit::is_json_big_integer(v))
        throw base_kit::Error("Cannot specify ',' with '" + py_type_name(v) + "'.");
    return base_kit::group_digits(py_str(v));
}

std::string one_decimal(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? "1.0" : "0.0";
    if (!v.is_number() && !base_kit::is_json_big_integer(v))
        throw base_kit::Error("Unknown format code 'f' for object of type '" + py_type_name(v) + "'");
    return base_kit::format_fixed(py_float(v), 1);
}

std::string joined_texts(const Json& list) {
    if (!list.is_array()) throw base_kit::Error("can only join an iterable of str");
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i].is_string())
            throw base_kit::Error("sequence item " + std::to_string(i) + ": expected str instance, " +
                                  py_type_name(list[i]) + " found");
        if (i) out += "; ";
        out += list[i].get<std::string>();
    }
    return out;
}

std::string first_19(const Json& v) {
    if (v.is_string()) return base_kit::first_code_points(v.get<std::string>(), 19);
    if (v.is_array()) {
        Json cut = Json::array();
        for (std::size_t i = 0; i < v.size() && i < 19; ++i) cut.push_back(v[i]);
        return base_kit::py_repr(cut);
    }
    throw base_kit::Error("'" + py_type_name(v) + "' object is not subscriptable");
}

const char* status_icon(const Json& status) {
    if (status == "excellent") return "🟢";
    if (status == "good") return "🟡";
    if (status == "warning") return "🟠";
    if (status == "error") return "🔴";
    return "⚪";
}

void print_tables(const Json& tables) {
    if (!tables.is_object()) throw base_kit::Error("'" + py_type_name(tables) + "' object has no attribute 'items'");
    console_line("  配置表详情:");
    for (const auto& item : tables.items()) {
        const Json& info = item.value();
        const std::string name = "    " + item.key();
        if (py_truthy(py_get(info, "exists", false)) && py_contains(info, "record_count"))
            console_line(name + ": " + grouped(info["record_count"]) + " 条记录");
        else if (py_truthy(py_get(info, "exists", false)))
            console_line(name + ": ✗ " + py_str(py_get(info, "error", "未知错误")));
        else
            console_line(name + ": ✗ 不存在");
    }
}

}  // namespace

void print_validation_report(const Json& r) {
    if (!r.is_object()) throw base_kit::Error("validation_result 必须是字典");
    console_line(std::string("\n") + kRule);
    console_line("导出包验证报告");
    console_line(kRule);
    console_line("\n📁 基础信息:");
    console_line("  文件路径: " + py_str(py_index(r, "file_path")));
    console_line("  文件大小: " + py_str(py_index(r, "file_size_mb")) + " MB");
    console_line("  文件哈希: " + py_str(py_index(r, "file_hash")));
    console_line("  验证时间: " + py_str(py_index(r, "validation_time")));
    const char* icon = status_icon(py_index(r, "overall_status"));
    const Json& status = py_index(r, "overall_status");
    if (!status.is_string()) throw base_kit::Error("'" + py_type_name(status) + "' object has no attribute 'upper'");
    console_line(std::string("\n") + icon + " 总体状态: " +
                 QString::fromStdString(status.get<std::string>()).toUpper().toStdString());

    const Json& zs = py_index(r, "zip_structure");
    console_line("\n📦 ZIP结构:");
    console_line(std::string("  有效性: ") + check_mark(py_index(zs, "is_valid_zip")));
    console_line("  文件总数: " + py_str(py_index(zs, "total_files")));

    const Json& md = py_index(r, "metadata");
    console_line("\n📄 元数据:");
    console_line(std::string("  存在: ") + check_mark(py_index(md, "exists")));
    console_line(std::string("  有效: ") + check_mark(py_index(md, "valid")));
    if (py_truthy(py_index(md, "errors"))) console_line("  错误: " + joined_texts(md["errors"]));

    const Json& cd = py_index(r, "config_data");
    console_line("\n⚙️  配置数据:");
    console_line(std::string("  存在: ") + check_mark(py_index(cd, "exists")));
    console_line(std::string("  有效: ") + check_mark(py_index(cd, "valid")));
    console_line("  总记录数: " + grouped(py_index(cd, "total_records")));
    if (py_truthy(py_index(cd, "tables"))) print_tables(cd["tables"]);

    const Json& ts = py_index(r, "tsdata_files");
    console_line("\n📈 时间序列数据:");
    console_line("  NPZ文件数: " + py_str(py_index(ts, "count")));
    console_line("  总大小: " + py_str(py_index(ts, "total_size_mb")) + " MB");
    const Json time_range = py_get(ts, "time_range", nullptr);
    if (py_truthy(time_range)) {
        console_line("  时间范围: " + first_19(py_index(time_range, "start")) + " ~ " +
                     first_19(py_index(time_range, "end")));
        console_line("  持续时间: " + py_str(py_index(time_range, "duration_hours")) + " 小时");
    }
    if (py_truthy(py_index(ts, "errors"))) console_line("  错误: " + joined_texts(ts["errors"]));

    const Json& ic = py_index(r, "integrity_checks");
    console_line("\n🔍 完整性检查:");
    console_line(std::string("  元数据一致性: ") + check_mark(py_index(ic, "metadata_config_consistency")));
    console_line(std::string("  时间连续性: ") + check_mark(py_index(ic, "time_continuity")));
    console_line("  数据完整度: " + one_decimal(py_index(ic, "data_completeness")) + "%");

    const Json& recs = py_index(r, "recommendations");
    if (py_truthy(recs)) {
        console_line("\n💡 建议:");
        if (!recs.is_array()) throw base_kit::Error("recommendations 必须是列表");
        for (std::size_t i = 0; i < recs.size(); ++i)
            console_line("  " + std::to_string(i + 1) + ". " + py_str(recs[i]));
    }
    console_line(std::string("\n") + kRule);
}

}  // namespace pack_loader
