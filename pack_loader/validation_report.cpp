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

// Sixty '=' characters that frame the report.
const char* kRule = "============================================================";

// Goes by py_truthy rather than by the value being the boolean true, so the mark follows whatever
// that function counts as true.
const char* check_mark(const Json& v) { return py_truthy(v) ? "✓" : "✗"; }

// The record may hold anything a package put there: a value of another kind
// than a line expects prints in its text form, and no text can break a line.
bool is_figure(const Json& v) { return v.is_number() || v.is_boolean() || base_kit::is_json_big_integer(v); }

// A line of prefix, v with its digits grouped and suffix; a value of another
// kind than a figure (which may be as large as a document) goes piece by piece.
void print_grouped(const std::string& prefix, const Json& v, const char* suffix) {
    // A boolean prints as 1 or 0 before the figure test, which also counts booleans as figures;
    // other figures get their digits grouped from py_str's text.
    if (v.is_boolean()) console_line(prefix + (v.get<bool>() ? "1" : "0") + suffix);
    else if (!is_figure(v)) print_shown({prefix, v, suffix});
    else console_line(prefix + base_kit::group_digits(py_str(v)) + suffix);
}

// Renders a figure with one decimal: 100 gives 100.0 and true gives 1.0; anything else prints in
// its text form.
std::string one_decimal(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? "1.0" : "0.0";
    if (!is_figure(v)) return shown_str(v);
    try {
        return base_kit::format_fixed(py_float(v), 1);
    } catch (const base_kit::Error&) {  // an integer beyond any double
        return shown_str(v);
    }
}

// Items are joined with "; "; a value that is not a list prints whole.
std::string joined_texts(const Json& list) {
    if (!list.is_array()) return shown_str(list);
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += "; ";
        out += shown_str(list[i]);
    }
    return out;
}

// Nineteen code points cover an ISO date-time up to the seconds, so fractions and offsets are
// dropped. A list is cut to its first nineteen items, and anything else prints whole.
std::string first_19(const Json& v) {
    if (v.is_string()) return base_kit::shown_text(base_kit::first_code_points(v.get<std::string>(), 19));
    if (v.is_array()) {
        Json cut = Json::array();
        for (std::size_t i = 0; i < v.size() && i < 19; ++i) cut.push_back(v[i]);
        return base_kit::py_repr(cut);
    }
    return shown_str(v);
}

// Any other value, including the fresh record's unknown, gets the white circle.
const char* status_icon(const Json& status) {
    if (status == "excellent") return "🟢";
    if (status == "good") return "🟡";
    if (status == "warning") return "🟠";
    if (status == "error") return "🔴";
    return "⚪";
}

// Each table prints its record count when it exists and has one. It prints its error text when it
// exists without a count, and a not-present line otherwise.
void print_tables(const Json& tables) {
    console_line("  配置表详情:");
    if (!tables.is_object()) {
        console_line("    " + shown_str(tables));
        return;
    }
    for (const auto& item : tables.items()) {
        const Json& info = item.value();
        const std::string name = "    " + base_kit::shown_text(item.key());
        if (py_truthy(py_get(info, "exists", false)) && py_contains(info, "record_count"))
            print_grouped(name + ": ", info["record_count"], " 条记录");
        else if (py_truthy(py_get(info, "exists", false)))
            console_line(name + ": ✗ " + shown_str(py_get(info, "error", "未知错误")));
        else
            console_line(name + ": ✗ 不存在");
    }
}

}  // namespace

// Reads every section with py_index, so a record lacking a required key stops the report partway,
// after the lines already printed; only time_range is optional.
void print_validation_report(const Json& r) {
    if (!r.is_object()) throw base_kit::Error("validation_result 必须是字典");
    console_line(std::string("\n") + kRule);
    console_line("导出包验证报告");
    console_line(kRule);
    console_line("\n📁 基础信息:");
    console_line("  文件路径: " + shown_str(py_index(r, "file_path")));
    console_line("  文件大小: " + shown_str(py_index(r, "file_size_mb")) + " MB");
    console_line("  文件哈希: " + shown_str(py_index(r, "file_hash")));
    console_line("  验证时间: " + shown_str(py_index(r, "validation_time")));
    const char* icon = status_icon(py_index(r, "overall_status"));
    const Json& status = py_index(r, "overall_status");
    // A string status is upper-cased, so excellent becomes EXCELLENT; any other value prints in
    // its text form.
    const std::string status_text =
        status.is_string() ? QString::fromStdString(status.get<std::string>()).toUpper().toStdString() : py_str(status);
    console_line(std::string("\n") + icon + " 总体状态: " + base_kit::shown_text(status_text));

    const Json& zs = py_index(r, "zip_structure");
    console_line("\n📦 ZIP结构:");
    console_line(std::string("  有效性: ") + check_mark(py_index(zs, "is_valid_zip")));
    console_line("  文件总数: " + shown_str(py_index(zs, "total_files")));

    const Json& md = py_index(r, "metadata");
    console_line("\n📄 元数据:");
    console_line(std::string("  存在: ") + check_mark(py_index(md, "exists")));
    console_line(std::string("  有效: ") + check_mark(py_index(md, "valid")));
    if (py_truthy(py_index(md, "errors"))) console_line("  错误: " + joined_texts(md["errors"]));

    const Json& cd = py_index(r, "config_data");
    console_line("\n⚙️  配置数据:");
    console_line(std::string("  存在: ") + check_mark(py_index(cd, "exists")));
    console_line(std::string("  有效: ") + check_mark(py_index(cd, "valid")));
    print_grouped("  总记录数: ", py_index(cd, "total_records"), "");
    if (py_truthy(py_index(cd, "tables"))) print_tables(cd["tables"]);

    const Json& ts = py_index(r, "tsdata_files");
    console_line("\n📈 时间序列数据:");
    console_line("  NPZ文件数: " + shown_str(py_index(ts, "count")));
    console_line("  总大小: " + shown_str(py_index(ts, "total_size_mb")) + " MB");
    // Copied with a null default, so a record without time_range skips the range lines instead of
    // stopping.
    const Json time_range = py_get(ts, "time_range", nullptr);
    if (py_truthy(time_range)) {
        console_line("  时间范围: " + first_19(py_index(time_range, "start")) + " ~ " +
                     first_19(py_index(time_range, "end")));
        console_line("  持续时间: " + shown_str(py_index(time_range, "duration_hours")) + " 小时");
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
        // A single recommendation that is not a list is wrapped so it prints as item 1.
        const Json list = recs.is_array() ? recs : Json::array({recs});
        for (std::size_t i = 0; i < list.size(); ++i)
            console_line("  " + std::to_string(i + 1) + ". " + shown_str(list[i]));
    }
    console_line(std::string("\n") + kRule);
}

}  // namespace pack_loader
