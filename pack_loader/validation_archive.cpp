// Steps 1 to 4: the file, the archive, the metadata and configuration documents.
#include "config_document.h"
#include "console.h"
#include "document_sources.h"
#include "errors.h"
#include "json_documents.h"
#include "package_members.h"
#include "py_text.h"
#include "validation_steps.h"
#include "zip_reader.h"

#include <QCryptographicHash>
#include <QFile>

#include <sys/stat.h>

#include <memory>
#include <optional>

namespace pack_loader::validation {
namespace {

using base_kit::console_line;

// The tree of a member's folders goes this deep; a name such as 65,535
// slashes would otherwise nest the record as deep.
constexpr std::size_t kFolderLevels = 64;

// Refused, before it is read, when parsing it would take more than limit.
Json read_document(pack_format::ZipReader& zip, std::size_t index, std::uint64_t limit,
                   std::uint64_t* memory = nullptr) {
    // Checks the declared uncompressed size against limit before any bytes are read, then streams
    // the whole member into memory and parses it under the same limit; memory, when given,
    // receives what the parsed tree holds.
    const pack_format::ZipEntry& entry = zip.entries().at(index);
    check_document_bytes(entry.name, entry.uncompressed_size, limit);
    DocumentBytes bytes;
    zip.stream_member(entry, [&](const char* data, std::size_t n) { bytes.append(data, n); });
    return parse_json_bytes(bytes.view(), entry.name, limit, memory);
}

// Reads a stream to its end in 64 KiB pieces and discards them; any error the stream raises while
// reading, such as damage later in the member, propagates from here.
void drain(pack_format::ZipMemberStream& stream) {
    std::vector<char> piece(1 << 16);
    while (stream.read(piece.data(), piece.size()) > 0) {
    }
}

// The configuration streams: only its tree without the rows and one row are
// held. A damaged member is reported as such even where its text fails first.
Json read_config_member(pack_format::ZipReader& zip, std::size_t index, std::uint64_t limit) {
    const pack_format::ZipEntry& entry = zip.entries().at(index);
    // Up to the first four bytes, enough for detect_encoding; the loop tolerates short reads and
    // stops at the end of a shorter member.
    std::string start;
    {
        pack_format::ZipMemberStream stream(zip, entry);
        char b[4];
        while (start.size() < 4)
            if (const std::size_t n = stream.read(b, 4 - start.size()))
                start.append(b, n);
            else
                break;
    }
    // Without a detected encoding the member goes to the parser as bytes. With one, it is read
    // three times in all: the prefix, a full decoding pass, and the parse.
    const std::optional<Encoding> encoding = detect_encoding(start);
    if (encoding) {  // a decoder refuses bytes that are no text before any of it is read as JSON
        pack_format::ZipMemberStream stream(zip, entry);
        UnitDecoder decoder(*encoding);
        std::vector<char> piece(1 << 16);
        while (const std::size_t n = stream.read(piece.data(), piece.size()))
            decoder.feed(std::string_view(piece.data(), n), nullptr);
        decoder.finish();
    }
    // A fresh stream from the start of the member, since the earlier ones were consumed.
    pack_format::ZipMemberStream stream(zip, entry);
    ZipTextSource bytes(stream);
    try {
        if (!encoding) return read_config_document(bytes, entry.name, entry.uncompressed_size, limit).tree;
        DecodedTextSource text(bytes, *encoding);
        return read_config_document(text, entry.name, entry.uncompressed_size, limit).tree;
    } catch (const DocumentTooLargeError&) {
        throw;
    } catch (const base_kit::ValueError&) {
        // The rest of the member is read before the text error is rethrown, so damage further in
        // surfaces as the member's own error in its place.
        drain(stream);
        throw;
    }
}

// Streams the file through the hash piece by piece rather than reading it whole. A file that
// cannot be opened throws FileError, which validate_export_package's handler turns into an error
// status.
std::string md5_hex(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw base_kit::FileError("无法读取文件 " + base_kit::shown_text(path) + ": " + file.errorString().toStdString());
    QCryptographicHash hash(QCryptographicHash::Md5);
    read_pieces(file, path, [&](const char* data, std::size_t n) { hash.addData(data, static_cast<int>(n)); });
    return hash.result().toHex().toStdString();
}

}  // namespace

// An empty path counts as missing without calling stat. The size is bytes over 1,048,576 rounded
// to two places: 5,242,880 bytes give 5.0.
bool check_file(Json& result, const std::string& path) {
    console_line("\n--- 步骤1: 基础文件检查 ---");
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        result["overall_status"] = "error";
        result["recommendations"].push_back("导出文件不存在，请检查文件路径");
        console_line("✗ 文件不存在: " + base_kit::shown_text(path));
        return false;
    }
    result["file_exists"] = true;
    result["file_size_mb"] = base_kit::py_round(static_cast<double>(st.st_size) / 1048576.0, 2);
    console_line("  计算文件哈希值...");
    result["file_hash"] = md5_hex(path);
    console_line("✓ 文件基础信息:");
    console_line("  大小: " + py_str(result["file_size_mb"]) + " MB");
    console_line("  MD5: " + py_str(result["file_hash"]));
    return true;
}

// Builds nested objects from slash-separated names, with each folder's files in an array under the
// key _files: a/b/c.npz and a/d.npz give {a: {b: {_files: [c.npz]}, _files: [d.npz]}}. Neither
// clash below is caught in check_archive, so one ends the whole validation with status error.
Json directory_tree(const std::vector<std::string>& names) {
    Json tree = Json::object();
    for (const std::string& name : names) {
        Json* current = &tree;
        std::size_t start = 0;
        std::size_t level = 0;
        // level counts the slashes taken as folders; past kFolderLevels the loop stops, and the
        // remaining text, slashes included, becomes the file name under the 64th folder.
        for (std::size_t slash = name.find('/'); slash != std::string::npos && ++level <= kFolderLevels;
             start = slash + 1, slash = name.find('/', start)) {
            const std::string part = name.substr(start, slash - start);
            Json& next = (*current)[part];
            if (next.is_null()) next = Json::object();
            // Happens when a folder is named _files and that key already holds a file list at this
            // level.
            if (!next.is_object())
                throw base_kit::Error("目录名与文件列表键冲突: " + base_kit::shown_text(part));
            current = &next;
        }
        const std::string last = name.substr(start);  // below the last level: the rest of the name
        // A name ending in a slash, which is a folder entry, creates its folders but adds no file.
        if (last.empty()) continue;
        Json& files = (*current)["_files"];
        if (files.is_null()) files = Json::array();
        // The reverse clash: a folder named _files was created here before a file needed the list.
        if (!files.is_array()) throw base_kit::Error("目录名与文件列表键冲突: _files");
        files.push_back(last);
    }
    return tree;
}

// Returns null only when the file is not an archive at all. A damaged archive is still returned,
// with is_valid_zip left false, so the later steps can report on what is readable. Other errors
// from opening propagate to the caller.
std::unique_ptr<pack_format::ZipReader> check_archive(Json& result, const std::string& path,
                                                      std::vector<std::string>& file_list) {
    console_line("\n--- 步骤2: ZIP文件结构检查 ---");
    Json& zs = result["zip_structure"];
    std::unique_ptr<pack_format::ZipReader> zip;
    try {
        zip = std::make_unique<pack_format::ZipReader>(QString::fromStdString(path));
    } catch (const pack_format::ZipNotArchiveError& e) {
        zs["errors"] = Json::array({std::string("无效的ZIP文件: ") + e.what()});
        console_line(std::string("✗ 无效的ZIP文件: ") + e.what());
        result["overall_status"] = "error";
        return nullptr;
    }
    // first_unsound_member may either return the member or throw an error that names it; both end
    // up in damaged.
    std::optional<std::string> damaged;
    try {
        if (const auto unsound = first_unsound_member(*zip)) damaged = unsound->name;
    } catch (const pack_format::ZipMemberDamagedError& e) {
        damaged = e.member();
    }
    // An unsound package is not read through: overlapping members would
    // inflate one stream again and again.
    if (!damaged) damaged = zip->first_damaged_member();
    if (damaged) {
        zs["errors"] = Json::array({"ZIP文件损坏: " + *damaged});
        console_line("✗ ZIP文件损坏: " + *damaged);
    } else {
        zs["is_valid_zip"] = true;
        console_line("✓ ZIP文件结构完整");
    }
    // file_list keeps the archive's entry order, so an index into it is also an index into
    // zip->entries(); the later steps rely on this when they look up members by choose_members'
    // indices.
    for (const pack_format::ZipEntry& e : zip->entries()) file_list.push_back(e.name);
    zs["total_files"] = file_list.size();
    zs["file_list"] = file_list;
    zs["directory_structure"] = directory_tree(file_list);
    Json top = Json::array();
    // The top-level keys of the tree; files at the archive root show up as _files.
    for (const auto& item : zs["directory_structure"].items()) top.push_back(item.key());
    console_line("✓ ZIP结构分析:");
    console_line("  总文件数: " + std::to_string(file_list.size()));
    console_line("  顶级目录: " + base_kit::py_repr(top));
    return zip;
}

// Returns the memory held by the parsed metadata document, or 0 when there is none or reading it
// failed. exists is set before the read, so a document that fails to parse is reported as present
// but not valid.
std::uint64_t check_metadata(Json& result, pack_format::ZipReader& zip, const std::vector<std::string>& file_list) {
    console_line("\n--- 步骤3: 元数据验证 ---");
    Json& md = result["metadata"];
    std::uint64_t held = 0;
    try {
        const std::optional<std::size_t> member = choose_members(file_list).metadata;
        if (!member) {
            md["errors"].push_back("未找到元数据文件");
            console_line("⚠ 未找到元数据文件");
            return held;
        }
        md["exists"] = true;
        std::uint64_t memory = 0;
        md["content"] = read_document(zip, *member, kMaxDocumentMemory, &memory);
        held = memory;
        const Json& content = md["content"];
        Json missing = Json::array();
        // Only the presence of the three keys is checked; their contents are printed below with
        // defaults where inner keys are missing.
        for (const char* key : {"export_info", "config_summary", "tsdata_summary"})
            if (!py_contains(content, key)) missing.push_back(key);
        if (!missing.empty()) {
            const std::string list = base_kit::py_repr(missing);
            md["errors"].push_back("缺少必需字段: " + list);
            console_line("⚠ 元数据缺少字段: " + list);
            return held;
        }
        md["valid"] = true;
        console_line("✓ 元数据结构完整");
        // The document's values are printed where they stand, never copied.
        const Json& export_info = py_index(content, "export_info");
        print_shown({"  导出时间: ", py_get_ref(export_info, "export_time", "N/A")});
        const Json no_range = Json::object();
        const Json& time_range = py_get_ref(export_info, "time_range", no_range);
        print_shown({"  时间范围: ", py_get_ref(time_range, "start", "N/A"), " ~ ", py_get_ref(time_range, "end", "N/A")});
        print_shown({"  配置表: ", py_get_ref(py_index(content, "config_summary"), "total_records", 0), " 条记录"});
        print_shown({"  时间序列: ", py_get_ref(py_index(content, "tsdata_summary"), "total_rows", 0), " 行数据"});
    } catch (const std::exception& e) {
        const std::string text = "元数据读取失败: " + base_kit::shown_text(e.what());
        md["errors"].push_back(text);
        console_line("✗ " + text);
    }
    return held;
}

void check_config(Json& result, pack_format::ZipReader& zip, const std::vector<std::string>& file_list,
                  std::uint64_t memory_held) {
    console_line("\n--- 步骤4: 配置数据验证 ---");
    Json& cd = result["config_data"];
    try {
        const std::optional<std::size_t> member = choose_members(file_list).config;
        if (!member) {
            cd["errors"].push_back("未找到配置数据文件");
            console_line("⚠ 未找到配置数据文件");
            return;
        }
        cd["exists"] = true;
        // What is left of kMaxDocumentMemory after the metadata, floored at zero so the unsigned
        // subtraction cannot wrap.
        const std::uint64_t limit = kMaxDocumentMemory > memory_held ? kMaxDocumentMemory - memory_held : 0;
        // What the record keeps of the document is moved out of it, never copied.
        Json document = read_config_member(zip, *member, limit);
        if (!py_contains(document, "tables")) {
            cd["errors"].push_back("配置文件缺少tables字段");
            console_line("✗ 配置文件结构异常");
            return;
        }
        Json& tables = py_index(document, "tables");
        cd["tables"] = Json::object();
        // Room for the four entries first: an object that grows copies every value it holds.
        cd["tables"].get_ref<Json::object_t&>().reserve(4);
        Json total = 0;
        // The four tables are looked at in a fixed order. Each missing or malformed table adds one
        // error, so one bad table leaves valid false.
        for (const char* name : {"units", "metrics", "sources", "tags"}) {
            if (!py_contains(tables, name)) {
                cd["tables"][name] = {{"exists", false}};
                cd["errors"].push_back(std::string("缺少") + name + "表");
                console_line(std::string("  ⚠ 缺少") + name + "表");
                continue;
            }
            Json& table = py_index(tables, name);
            // A table needs both data and row_count; columns is optional and defaults to an empty
            // array.
            if (py_contains(table, "data") && py_contains(table, "row_count")) {
                Json& count = py_index(table, "row_count");
                Json& entry = cd["tables"][name] = {{"exists", true}, {"record_count", nullptr}, {"columns", nullptr}};
                // Moves the value out of the document instead of copying it; the document is
                // discarded when this function returns.
                entry["record_count"] = std::move(count);
                entry["columns"] = table.contains("columns") ? std::move(table["columns"]) : Json::array();
                const Json& row_count = entry["record_count"];
                // The running total starts as the integer 0 and is built with py_add over the
                // package's row_count values as they stand.
                total = py_add(total, row_count);
                print_shown({"  ✓ ", name, ": ", row_count, " 条记录"});
            } else {
                cd["tables"][name] = {{"exists", true}, {"error", "表数据结构异常"}};
                cd["errors"].push_back(std::string(name) + "表数据结构异常");
                console_line(std::string("  ✗ ") + name + ": 数据结构异常");
            }
        }
        cd["total_records"] = std::move(total);
        // errors was empty when this step began, so any entry now comes from this step.
        if (cd["errors"].empty()) {
            cd["valid"] = true;
            print_shown({"✓ 配置数据验证通过，总计 ", cd["total_records"], " 条记录"});
        } else {
            console_line("⚠ 配置数据验证存在问题");
        }
    } catch (const std::exception& e) {
        const std::string text = "配置数据读取失败: " + base_kit::shown_text(e.what());
        cd["errors"].push_back(text);
        console_line("✗ " + text);
    }
}

}  // namespace pack_loader::validation
