/*
 * Exports four configuration tables into a timestamped JSON file in the output directory and
 * returns a summary object. JsonWriter builds the document piece by piece in a DocumentOut buffer,
 * and each table is streamed in as it is read. A failed table is cut back out by rewinding to a
 * mark taken before its key, and its name goes under failed_tables. A file error removes the
 * partial file and returns an error summary; any other exception also removes it and reaches the
 * outer handler, which returns one too.
 */
#include "document_out.h"
#include "output_dir.h"
#include "pack_writer.h"
#include "text_forms.h"

#include "base_kit/console.h"
#include "base_kit/errors.h"
#include "base_kit/json_text.h"
#include "base_kit/py_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <charconv>

namespace pack_writer {

namespace {

struct TableSpec {
    const char* table;
    const char* order_column;
};
// This order sets both the order of export and the key order under "tables"; order_column goes to
// export_table_data with its table.
constexpr TableSpec TABLES_TO_EXPORT[] = {
    {"tags", "tag_id"}, {"metrics", "metric_id"}, {"units", "unit_id"}, {"sources", "source_id"}};
constexpr int TABLE_COUNT = int(std::size(TABLES_TO_EXPORT));

// The error summary that every failed path returns.
Json failure(const std::string& message)
{
    Json s = Json::object();
    s["status"] = "error";
    s["message"] = message;
    return s;
}

// Database name, host and port of the open connection; "unknown" where libpq has none.
void connection_identity(PGconn* conn, Json& info)
{
    info["source_database"] = "unknown";
    info["source_host"] = "unknown";
    info["source_port"] = "unknown";
    if (const char* db = PQdb(conn); db && *db)
        info["source_database"] = db;
    if (const char* host = PQhost(conn); host && *host)
        info["source_host"] = host;
    // The port is stored as a number only when the whole text parses, e.g. "5432" gives 5432;
    // "54a" stays "unknown".
    if (const char* port = PQport(conn); port && *port) {
        long long p = 0;
        std::string_view s(port);
        auto r = std::from_chars(s.data(), s.data() + s.size(), p);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size())
            info["source_port"] = p;
    }
}

// Strings come out without quotes and other values as JSON text, so the port 5432 gives "5432".
std::string plain(const Json& v)
{
    return v.is_string() ? v.get<std::string>() : v.dump();
}

}  // namespace

// Gives "" when the summary is not an object or lists no failed tables; otherwise the names are
// joined with ", ".
std::string left_out_notice(const Json& config_summary)
{
    if (!config_summary.is_object() || !config_summary.contains("failed_tables"))
        return {};
    std::string names;
    for (const Json& name : config_summary["failed_tables"])
        names += (names.empty() ? "" : ", ") + plain(name);
    return "⚠ 以下配置表导出失败，不在导出文件中: " + names;
}

Json export_velk_config(PGconn* conn, const std::string& output_dir)
{
    make_output_dir(output_dir);
    const QString dir = QString::fromStdString(output_dir);
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        base_kit::console_line("✗ 无效的数据库连接对象");
        return failure("无效的数据库连接对象");
    }
    Json info = Json::object();
    // Set before the identity fields so that, in insertion order, export_time comes first in
    // export_info even though its value is filled in later.
    info["export_time"] = "";
    connection_identity(conn, info);
    base_kit::console_line("✓ 使用已有的数据库连接");

    try {
        info["export_time"] = iso_text(local_now());
        Json names = Json::array();
        for (const TableSpec& t : TABLES_TO_EXPORT)
            names.push_back(t.table);
        info["tables"] = names;

        std::string file_name = "velk_config_export_" + file_stamp(local_now()) + ".json";
        QString path = QDir(dir).filePath(QString::fromStdString(file_name));
        std::string path_text = path.toStdString();
        std::vector<std::pair<std::string, ExportedTable>> tables;
        Json failed = Json::array();
        double size_kb = 0;
        // Empty until the file is opened, so the handlers remove only a file this call created.
        std::optional<DocumentOut> opened;
        try {
            DocumentOut& file = opened.emplace(QFile::encodeName(path).toStdString());
            base_kit::JsonStyle style;
            style.indent = 2;
            // The document as json_dumps writes it: {"export_info": {...}, "tables": {<name>: {...}, ...}};
            // levels as JsonWriter counts them.
            base_kit::JsonWriter out(file.buffer(), style);
            // Opens the root object, writes export_info as its first item, then opens the "tables"
            // object at level 2.
            out.open(true);
            out.item(1, true);
            out.key("export_info");
            out.value(info, 1);
            out.item(1, false);
            out.key("tables");
            out.open(true);

            base_kit::console_line("开始导出配置表数据...");
            for (const TableSpec& t : TABLES_TO_EXPORT) {
                base_kit::console_line(std::string("正在导出 ") + t.table + " 表...");
                // The mark is taken before the separator and key, so take_back also removes the
                // comma, the key and any partly written rows.
                const std::uint64_t before = file.mark();
                // Failed tables are rewound, so only a successful table makes the next one need a
                // separator.
                out.item(2, tables.empty());
                out.key(t.table);
                std::optional<ExportedTable> table =
                    export_table_data(conn, t.table, std::string(t.order_column), out, 2, [&] { file.flush_if_full(); });
                if (table) {
                    base_kit::console_line(std::string("✓ ") + t.table + " 表导出完成，共 " +
                                           std::to_string(table->row_count) + " 条记录");
                    tables.emplace_back(t.table, std::move(*table));
                } else {
                    file.take_back(before);
                    base_kit::console_line(std::string("✗ ") + t.table + " 表导出失败");
                    failed.push_back(t.table);
                }
            }
            // Closes "tables", telling the writer whether it holds any items, then closes the
            // root.
            out.close(true, 2, !tables.empty());
            out.close(true, 1, true);
            file.finish();
            QFileInfo written(path);
            // The size is read from the file on disk after finish.
            if (!written.exists())
                throw base_kit::FileError("文件不存在: " + path_text);
            size_kb = double(written.size()) / 1024.0;
            base_kit::console_line("✓ 配置数据已保存到: " + path_text + " (" + two_decimals(size_kb) + " KB)");
        } catch (const base_kit::FileError& e) {
            // Half a document is no backup.
            if (opened)
                QFile::remove(path);
            base_kit::console_line(std::string("✗ 保存JSON文件失败: ") + e.what());
            return failure(std::string("保存JSON文件失败: ") + e.what());
        } catch (...) {
            if (opened)
                QFile::remove(path);
            // Passed on to the outer handler, which reports it as an error summary.
            throw;
        }

        // Built like "db@host:5432", with "unknown" in place of any part the connection did not
        // give.
        std::string source_info = plain(info["source_database"]) + "@" + plain(info["source_host"]) + ":" +
                                  plain(info["source_port"]);
        long long total = 0;
        base_kit::console_line("\n=== 导出数据概况 ===");
        base_kit::console_line("导出时间: " + info["export_time"].get<std::string>());
        base_kit::console_line("源数据库: " + source_info);
        base_kit::console_line("成功导出: " + std::to_string(tables.size()) + "/" + std::to_string(TABLE_COUNT) + " 个表");
        for (const auto& [name, table] : tables) {
            total += table.row_count;
            std::string cols;
            for (const std::string& c : table.columns)
                cols += (cols.empty() ? "" : ", ") + c;
            base_kit::console_line("  " + name + ": " + base_kit::group_int(table.row_count) + " 条记录, " +
                                   std::to_string(table.columns.size()) + " 个字段");
            base_kit::console_line("    字段: " + cols);
        }
        base_kit::console_line("总记录数: " + base_kit::group_int(total));
        base_kit::console_line("导出文件: " + file_name);

        Json summary = Json::object();
        summary["status"] = "success";
        summary["export_time"] = info["export_time"];
        summary["source_database"] = source_info;
        summary["output_file"] = path_text;
        summary["total_tables"] = TABLE_COUNT;
        summary["successful_exports"] = int(tables.size());
        summary["total_records"] = total;
        // The rounded size reported matches the two decimals printed on the console.
        summary["file_size_kb"] = base_kit::py_round(size_kb, 2);
        Json counts = Json::object();
        for (const auto& [name, table] : tables)
            counts[name] = table.row_count;
        summary["tables"] = counts;
        // Only a partial document says so, so that nobody takes it for a whole backup.
        if (!failed.empty())
            summary["failed_tables"] = std::move(failed);
        return summary;
    } catch (const std::exception& e) {
        base_kit::console_line(std::string("✗ 导出过程中发生错误: ") + e.what());
        return failure(std::string("导出过程中发生错误: ") + e.what());
    }
}

}  // namespace pack_writer
