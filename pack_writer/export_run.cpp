/*
 * Runs one export into a single ZIP package. export_velk_optimized builds an ExportRun, and its
 * guarded method takes three steps in a fixed order: the configuration document, then one NPZ
 * member per chunk of samples, then the metadata. After that it closes the package and removes the
 * temporary folders. The JSON summary is the state these steps share; metadata_step reads what the
 * first two steps wrote into it, so the order matters. Progress goes to the console and, when set,
 * to the callback as events carrying a "stage" field. Any exception from the steps ends in run,
 * which closes the writer, deletes a package this run created and returns the summary with status
 * "error".
 */
#include "pack_writer.h"
#include "output_dir.h"
#include "text_forms.h"

#include "base_kit/console.h"
#include "base_kit/errors.h"
#include "base_kit/json_text.h"
#include "base_kit/py_text.h"
#include "pack_format/deflate_blocks.h"
#include "pack_format/npy_format.h"
#include "pack_format/npy_writer.h"
#include "pack_format/zip_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

namespace pack_writer {

namespace {

using base_kit::console_line;

// Calls the observer only when one is set.
void send(const ProgressCallback& callback, const Json& event)
{
    if (!callback)
        return;
    try {
        callback(event);
    } catch (...) {
        // A failing observer must not change the export.
    }
}

// Every progress event starts as {"stage": stage}; the caller adds the fields of that stage.
Json event(const char* stage)
{
    Json e = Json::object();
    e["stage"] = stage;
    return e;
}

// os.path.join of a folder and a file name.
std::string join_path(const std::string& dir, const std::string& name)
{
    // An empty folder gives the bare name, and a trailing slash is not doubled: "out/" with
    // "x.zip" gives "out/x.zip", as does "out" with "x.zip".
    if (dir.empty() || dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

// Removes the run's temporary paths; returns how many were removed.
int clean_up(const std::vector<QString>& paths)
{
    // Counts only paths removed without error. Failures are printed rather than thrown, so cleanup
    // alone never turns a finished export into a failed one.
    int removed = 0;
    for (const QString& path : paths) {
        // A link goes itself, never what it points to.
        const std::filesystem::path entry(QFile::encodeName(path).toStdString());
        std::error_code error;
        // A path that is already gone is skipped silently and not counted.
        if (!std::filesystem::exists(std::filesystem::symlink_status(entry, error)))
            continue;
        std::filesystem::remove_all(entry, error);
        if (!error)
            ++removed;
        else
            console_line("⚠ 清理临时文件失败 " + path.toStdString() + ": " + error.message());
    }
    return removed;
}

// A failure that has its whole message already (the configuration step).
struct ConfigStepFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Builds the contents of export_metadata.json from the summary: export info with a fixed type and
// version, the configuration figures, and the tsdata figures.
Json metadata_of(const Json& summary)
{
    Json m = Json::object();
    Json info = Json::object();
    info["export_time"] = summary["export_time"];
    info["time_range"] = summary["time_range"];
    info["export_type"] = "complete_velk_optimized";
    info["version"] = "1.0";
    m["export_info"] = info;
    const Json& cfg = summary["config_export"];
    // A configuration summary that is null or lacks a key gives the fallback, for example status
    // null and total_tables 0.
    auto cfg_value = [&](const char* key, Json fallback) {
        return cfg.is_object() && cfg.contains(key) ? cfg[key] : fallback;
    };
    Json cs = Json::object();
    cs["status"] = cfg_value("status", nullptr);
    cs["total_tables"] = cfg_value("total_tables", 0);
    cs["total_records"] = cfg_value("total_records", 0);
    cs["tables"] = cfg_value("tables", Json::object());
    m["config_summary"] = cs;
    const Json& ts = summary["tsdata_export"];
    Json tsum = Json::object();
    tsum["total_chunks"] = ts["total_chunks"];
    // Only the count of the per-chunk records goes into the metadata; three exported chunks give
    // 3.
    tsum["exported_chunks"] = ts["exported_chunks"].size();
    tsum["total_rows"] = ts["total_rows"];
    tsum["exported_files"] = ts["exported_files"];
    m["tsdata_summary"] = tsum;
    return m;
}

// Holds one run's state from construction to the returned summary; run is meant to be called once.
class ExportRun {
public:
    ExportRun(PGconn* conn, const DateTime& start, const DateTime& end, std::string output_dir, std::string name,
              const ProgressCallback& callback)
        : conn_(conn), start_(start), end_(end), output_dir_(std::move(output_dir)), name_(std::move(name)),
          callback_(callback)
    {
        // The summary is filled with every field up front, so that a run failing at any step still
        // returns the same shape.
        path_ = join_path(output_dir_, name_ + ".zip");
        summary_["export_time"] = iso_text(local_now());
        Json range = Json::object();
        range["start"] = iso_text(start);
        range["end"] = iso_text(end);
        summary_["time_range"] = range;
        summary_["final_zip_path"] = path_;
        summary_["config_export"] = nullptr;
        Json ts = Json::object();
        ts["total_chunks"] = 0;
        ts["exported_chunks"] = Json::array();
        ts["total_rows"] = 0;
        ts["exported_files"] = Json::array();
        summary_["tsdata_export"] = ts;
        summary_["total_size_mb"] = 0;
        summary_["status"] = "in_progress";
    }

    // A ConfigStepFailure carries its printed, complete message and is used as it stands. Any
    // other exception gets a prefix and is printed here. Both paths close the writer before fail
    // deletes the package.
    Json run()
    {
        try {
            guarded();
            return summary_;
        } catch (const ConfigStepFailure& f) {
            close_package();
            return fail(f.what());
        } catch (const std::exception& e) {
            std::string message = std::string("导出过程中发生错误: ") + e.what();
            console_line("✗ " + message);
            close_package();
            return fail(message);
        }
    }

private:
    void guarded()
    {
        console_line("\n=== 开始优化的VELK导出 ===");
        Json e = event("start");
        e["start"] = summary_["time_range"]["start"];
        e["end"] = summary_["time_range"]["end"];
        e["output_dir"] = output_dir_;
        e["export_name"] = name_;
        send(callback_, e);
        console_line("时间范围: " + console_text(start_) + " 到 " + console_text(end_));
        console_line("最终文件: " + path_);
        console_line("优化策略: 流式压缩 + 内存缓冲区，无临时文件，最大化性能");

        // created_package_ is set only once the ZipWriter constructor has returned; if creating
        // the package throws, fail leaves an existing file at that path alone.
        zip_ = std::make_unique<pack_format::ZipWriter>(QString::fromStdString(path_));
        created_package_ = true;
        // Configuration first: its failure ends the run before any samples are read.
        configuration_step();
        samples_step();
        metadata_step();
        zip_->close();
        zip_.reset();

        console_line("\n--- 清理临时文件 ---");
        // The temporary folders are removed on success as well as in fail.
        int removed = clean_up(temp_paths_);
        console_line("✓ 已清理 " + std::to_string(removed) + " 个临时文件/目录");

        QFileInfo package(QString::fromStdString(path_));
        // The package must exist after close; a missing file becomes a failure, which sets status
        // "error".
        if (!package.exists())
            throw base_kit::FileError("ZIP文件不存在: " + path_);
        // Bytes to MiB, for example 5242880 bytes gives 5.0, printed as "5.00".
        double mb = double(package.size()) / 1048576.0;
        summary_["total_size_mb"] = mb;
        summary_["status"] = "success";

        const Json& cfg = summary_["config_export"];
        // Reads 0 records when the configuration summary has no total_records.
        long long records = cfg.is_object() && cfg.contains("total_records") ? cfg["total_records"].get<long long>() : 0;
        const Json& ts = summary_["tsdata_export"];
        console_line("\n=== 优化导出完成 ===");
        console_line("导出文件: " + path_);
        console_line("文件大小: " + two_decimals(mb) + " MB");
        console_line("配置表: " + base_kit::group_int(records) + " 条记录");
        console_line("时间序列: " + std::to_string(ts["exported_chunks"].size()) + " 个chunks, " +
                     base_kit::group_int(ts["total_rows"].get<long long>()) + " 行数据");
        console_line("优化效果: 零临时文件，纯内存缓冲区操作，最大化I/O性能");
        // The notice is empty unless the configuration summary lists tables it left out.
        if (std::string notice = left_out_notice(cfg); !notice.empty())
            console_line(notice);
        Json done = event("completed");
        done["status"] = "success";
        done["summary"] = summary_;
        send(callback_, done);
    }

    // Every failure, whether thrown or reported in the result, becomes one message. That message
    // is printed and thrown as ConfigStepFailure, so run passes it on without a further prefix.
    void configuration_step()
    {
        console_line("\n--- 步骤1: 导出配置表到ZIP ---");
        std::string failure;
        try {
            QTemporaryDir temp(QDir::temp().filePath("velk_config_XXXXXX"));
            if (!temp.isValid())
                throw base_kit::FileError("无法创建临时目录: " + temp.errorString().toStdString());
            // Kept past this scope so the file survives until it is in the package. The folder is
            // recorded for clean_up before anything else can fail.
            temp.setAutoRemove(false);
            temp_paths_.push_back(temp.path());
            send(callback_, event("config_export_start"));

            Json result = export_velk_config(conn_, temp.path().toStdString());
            // Only status "success" counts. An empty or non-object result and any other status
            // fall through to the failure message below.
            if (result.is_object() && !result.empty() && result.value("status", "") == "success") {
                summary_["config_export"] = result;
                QString file = QString::fromStdString(result["output_file"].get<std::string>());
                // A result naming a file that does not exist still counts as success, but adds no
                // config member and sends no done event.
                if (QFileInfo::exists(file)) {
                    std::string member = "config/" + QFileInfo(file).fileName().toStdString();
                    zip_->add_file(QString::fromStdString(member), file);
                    console_line("✓ 配置表已添加到ZIP: " + member);
                    Json e = event("config_export_done");
                    e["file"] = member;
                    e["tables"] = result.value("tables", Json::object());
                    e["total_records"] = result.value("total_records", 0);
                    send(callback_, e);
                }
                return;
            }
            if (!result.is_object() || result.empty())
                failure = "配置表导出失败: 返回结果为空";
            else
                failure = "配置表导出失败: " +
                          (result.contains("message") ? result["message"].get<std::string>() : std::string("未知错误"));
        } catch (const std::exception& e) {
            failure = std::string("配置表导出异常: ") + e.what();
        }
        console_line("✗ " + failure);
        throw ConfigStepFailure(failure);
    }

    // total_chunks is recorded before any chunk is exported. Chunks go in list order, and the
    // first one that fails ends the whole export.
    void samples_step()
    {
        console_line("\n--- 步骤2: 流式导出时间序列数据到ZIP ---");
        std::vector<ValidChunk> chunks = list_valid_chunks(conn_, start_, end_);
        Json& ts = summary_["tsdata_export"];
        ts["total_chunks"] = chunks.size();
        Json prepared = event("chunks_prepared");
        prepared["total_chunks"] = chunks.size();
        send(callback_, prepared);
        if (chunks.empty()) {
            console_line("没有找到需要导出的chunks");
            return;
        }
        console_line("开始流式导出 " + std::to_string(chunks.size()) + " 个chunks...");
        for (std::size_t i = 0; i < chunks.size(); ++i)
            export_chunk(chunks[i], i, chunks.size());
    }

    // Two try blocks: the first covers the query and the file name, the second building and adding
    // the member. Each prints and rethrows as base_kit::Error naming the chunk. A chunk without
    // samples is skipped with a warning: no member, no summary entry, no event.
    void export_chunk(const ValidChunk& chunk, std::size_t i, std::size_t total)
    {
        const std::string& name = chunk.chunk_name;
        console_line("\n[" + std::to_string(i + 1) + "/" + std::to_string(total) + "] 正在处理chunk: " + name);
        console_line("  时间范围: " + console_text(chunk.range_start) + " ~ " + console_text(chunk.range_end));

        using clock = std::chrono::steady_clock;
        // The timing starts before the query, so export_time_ms includes reading the samples from
        // the database.
        auto t0 = clock::now();
        SampleArray samples;
        std::string file_name;
        try {
            samples = export_tsdata_via_copy(conn_, chunk.range_start, chunk.range_end);
            if (samples.empty()) {
                console_line("  警告: chunk " + name + " 没有数据");
                return;
            }
            // The name is the sanitized chunk name, an underscore, the stamp of the chunk's range
            // start, and ".npz".
            file_name = create_safe_filename(name) + "_" + file_stamp(chunk.range_start) + ".npz";
        } catch (const std::exception& e) {
            console_line("  ✗ 处理chunk " + name + " 失败: " + e.what());
            throw base_kit::Error("chunk " + name + " 导出失败: " + e.what());
        }
        try {
            std::size_t rows = samples.size();
            // Three arrays of rows elements each: float64 time stamps and values, int32 tag ids.
            QByteArray npz = pack_format::build_npz({
                {"time_stamp", pack_format::NPY_DESCR_F8, rows, pack_format::bytes_of(samples.time_stamp)},
                {"tag_id", pack_format::NPY_DESCR_I4, rows, pack_format::bytes_of(samples.tag_id)},
                {"value", pack_format::NPY_DESCR_F8, rows, pack_format::bytes_of(samples.value)},
            });
            // npz_size is the byte count of the built NPZ, taken before it is released. The log
            // line and compressed_size_bytes both report this figure.
            auto npz_size = std::uint64_t(npz.size());
            // What the bookkeeping needs of the samples, then they go: the
            // member is written with the archive and its deflated copy held only.
            double first = samples.time_stamp.front();
            double last = samples.time_stamp.back();
            std::size_t tags = pack_format::distinct_tag_count(samples.tag_id);
            samples = SampleArray();
            pack_format::DeflatedBytes packed =
                pack_format::deflate_pieces({std::string_view(npz.constData(), std::size_t(npz.size()))});
            npz = QByteArray();
            zip_->add_deflated(QString::fromStdString("tsdata/" + file_name), std::move(packed));
            double ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();

            console_line("  ✓ 已添加到ZIP: " + file_name);
            console_line("  ✓ 数据量: " + std::to_string(rows) + " 行");
            console_line("  ✓ 压缩后大小: " + two_decimals(double(npz_size) / 1024.0 / 1024.0) + " MB");
            console_line("  ✓ 处理耗时: " + two_decimals(ms) + " ms");

            Json info = Json::object();
            info["chunk_name"] = name;
            info["range_start"] = iso_text(chunk.range_start);
            info["range_end"] = iso_text(chunk.range_end);
            info["is_compressed"] = chunk.is_compressed;
            info["exported_filename"] = file_name;
            info["row_count"] = rows;
            info["compressed_size_bytes"] = npz_size;
            // The summary keeps ms rounded to two places; the progress event below gets the
            // unrounded value.
            info["export_time_ms"] = base_kit::py_round(ms, 2);
            info["first_timestamp"] = local_iso_from_epoch(first);
            info["last_timestamp"] = local_iso_from_epoch(last);
            info["unique_tag_count"] = tags;
            Json& ts = summary_["tsdata_export"];
            ts["exported_chunks"].push_back(std::move(info));
            // total_rows accumulates across chunks, starting from the 0 set in the constructor.
            ts["total_rows"] = ts["total_rows"].get<std::uint64_t>() + rows;
            ts["exported_files"].push_back(file_name);

            Json e = event("chunk_exported");
            e["index"] = i + 1;
            e["total_chunks"] = total;
            e["chunk_name"] = name;
            e["rows"] = rows;
            e["compressed_size_bytes"] = npz_size;
            e["export_time_ms"] = ms;
            send(callback_, e);
        } catch (const std::exception& e) {
            console_line("  ✗ 处理chunk " + name + " 时发生错误: " + e.what());
            throw base_kit::Error("chunk " + name + " 导出失败: " + e.what());
        }
    }

    // Runs after the samples step, so the tsdata figures it writes are final. A failure is printed
    // and rethrown so that run reports it.
    void metadata_step()
    {
        console_line("\n--- 步骤3: 生成导出元数据 ---");
        try {
            base_kit::JsonStyle style;
            style.indent = 2;
            std::string text = base_kit::json_dumps(metadata_of(summary_), style);
            zip_->add_member("export_metadata.json", {text});
        } catch (const std::exception& e) {
            console_line(std::string("⚠ 元数据添加失败: ") + e.what());
            throw base_kit::Error(std::string("元数据添加失败: ") + e.what());
        }
        console_line("✓ 导出元数据已添加到ZIP");
        send(callback_, event("metadata_written"));
    }

    // Does nothing once the writer has been reset, that is after a successful close or when it was
    // never created.
    void close_package()
    {
        if (!zip_)
            return;
        try {
            zip_->close();
        } catch (...) {
            // The package is deleted next; a failed close changes nothing.
        }
        zip_.reset();
    }

    // Removes the temporary folders and the run's own package, marks the summary as failed with
    // the message, sends the error event and returns the summary.
    Json fail(const std::string& message)
    {
        console_line("--- 清理临时文件 ---");
        clean_up(temp_paths_);
        QString path = QString::fromStdString(path_);
        // Only a file this run created: an older package it failed to replace stays.
        if (created_package_ && QFileInfo::exists(path)) {
            QFile file(path);
            if (file.remove())
                console_line("✓ 不完整的ZIP文件已删除");
            else
                console_line("⚠ 清理不完整ZIP文件失败: " + file.errorString().toStdString());
        }
        summary_["status"] = "error";
        summary_["message"] = message;
        Json e = event("error");
        e["status"] = "error";
        e["message"] = message;
        send(callback_, e);
        return summary_;
    }

    PGconn* conn_;
    DateTime start_;
    DateTime end_;
    std::string output_dir_;
    std::string name_;
    // Stored by reference. ExportRun lives only inside the export_velk_optimized call, so the
    // caller's callback outlives it.
    const ProgressCallback& callback_;
    std::string path_;
    Json summary_ = Json::object();
    std::vector<QString> temp_paths_;
    std::unique_ptr<pack_format::ZipWriter> zip_;
    // Guards fail from deleting a package this run never opened.
    bool created_package_ = false;
};

}  // namespace

// Creates the output folder outside run, so a failure there throws to the caller instead of coming
// back as status "error".
Json export_velk_optimized(PGconn* conn, const DateTime& start, const DateTime& end, const std::string& output_dir,
                           const std::optional<std::string>& export_name, const ProgressCallback& progress_callback)
{
    make_output_dir(output_dir);
    // A given name is used as it stands. Without one, the name is "velk_complete_export_" followed
    // by the stamp of the current local time.
    std::string name = export_name ? *export_name : "velk_complete_export_" + file_stamp(local_now());
    return ExportRun(conn, start, end, output_dir, name, progress_callback).run();
}

}  // namespace pack_writer
