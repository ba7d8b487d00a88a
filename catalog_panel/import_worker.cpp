/*
 * Runs the create-from-package work on a worker thread. It checks the requested name and creates
 * the database as a copy of the template over an admin connection, then runs install_policies in
 * it. It then validates a ZIP package, connects to the new database, and imports either the full
 * package or only its configuration. Progress reaches the window only through the three signals,
 * with console output captured as log lines. Any thrown failure ends the run with error_signal; a
 * database already created is kept and reported, and both connections are closed before the final
 * log line.
 */
#include "import_worker.h"

#include "base_kit/console.h"
#include "base_kit/errors.h"
#include "base_kit/py_text.h"
#include "emit_writer.h"
#include "export_worker.h"
#include "import_progress.h"
#include "pack_loader/complete_import.h"
#include "pack_loader/config_import.h"
#include "pack_loader/import_program.h"
#include "pack_loader/validation.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <exception>
#include <iostream>
#include <optional>

using Json = nlohmann::ordered_json;

namespace {

// The server keeps at most this many bytes of a name and silently cuts longer ones.
constexpr int max_name_bytes = 63;

// Rejects a name before any CREATE DATABASE is built. The name must start with velk_, compared in
// lower case, and once trimmed may contain only ASCII letters, digits, underscores and hyphens,
// with at most 63 bytes. Because only ASCII passes the pattern, bytes equal characters: velk_
// followed by 59 characters is 64 bytes and is refused here rather than cut by the server.
void check_name(const QString& requested, std::string& safe_name)
{
    if (!requested.toLower().startsWith(QLatin1String("velk_")))
        throw base_kit::ValueError("数据库名称必须以 velk_ 开头");
    const QString trimmed = requested.trimmed();
    static const QRegularExpression allowed(QStringLiteral("\\A[A-Za-z0-9_\\-]+\\z"));
    if (!allowed.match(trimmed).hasMatch())
        throw base_kit::ValueError("数据库名称只能包含字母、数字、下划线或短横线");
    safe_name = trimmed.toStdString();
    if (safe_name.size() > max_name_bytes)
        throw base_kit::ValueError("数据库名称不能超过63个字节");
}

bool database_exists(PGconn* conn, const std::string& name)
{
    // The name goes in as a query parameter, so it needs no quoting; any returned row means the
    // database exists.
    return PQntuples(base_kit::exec(conn, "SELECT 1 FROM pg_database WHERE datname=$1", {name}).get()) > 0;
}

}  // namespace

ImportWorker::ImportWorker(const ImportRequest& params, std::string template_name)
    : params_(params), template_name_(std::move(template_name))
{
    catalog_panel::register_json_metatype();
}

void ImportWorker::start_for(ImportProgressDialog* window)
{
    // Each worker signal is relayed to the window's signal of the same name, which the window's
    // constructor has tied to its slots.
    relay(&ImportWorker::append_signal, window, &ImportProgressDialog::append_signal);
    relay(&ImportWorker::error_signal, window, &ImportProgressDialog::error_signal);
    relay(&ImportWorker::stage_signal, window, &ImportProgressDialog::stage_signal);
    // deleteLater on finished frees the worker once run returns, so the pointer must not be used
    // after the thread ends.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    start();
}

void ImportWorker::_stage(const char* name)
{
    // A stopped run takes no further step, not even one without the server.
    if (stop_.requested())
        throw base_kit::Error("连接已中止");
    // Only a string name is sent; the window turns the names it knows into log lines.
    emit stage_signal(Json{{"stage", name}});
}

base_kit::PgConn ImportWorker::_connect(const std::string& database)
{
    // Every connection uses the request's host, port, user and password with the given database,
    // and is handed the stop flag.
    return base_kit::connect(
        catalog_panel::connection_keywords(params_.host, params_.port, params_.user, params_.password, database),
        std::nullopt, &stop_);
}

void ImportWorker::run()
{
    const ThreadCryptoRelease release;
    try {
        emit append_signal(QStringLiteral("开始创建数据库并导入..."));
        // EmitWriter turns each captured console line into an append_signal, so library output
        // during the steps appears in the window's log.
        EmitWriter writer([this](const std::string& line) { emit append_signal(QString::fromStdString(line)); });
        base_kit::PgConn admin_conn;
        base_kit::PgConn target_conn;
        {
            // The capture lasts only for the guarded steps. It ends before the connections are
            // closed and before the final line is sent.
            base_kit::ConsoleCapture capture(writer);
            bool failed = true;
            try {
                _create_and_import(admin_conn, target_conn);
                // failed stays true for an exception of either kind, so the kept-database note
                // always follows the error line.
                failed = false;
            } catch (const std::exception& e) {
                emit error_signal(QStringLiteral("导入出现错误: ") + QString::fromUtf8(e.what()));
                std::cerr << "create-and-import run failed: " << e.what() << std::endl;
            } catch (...) {
                emit error_signal(QStringLiteral("导入出现错误: 未知错误"));
                std::cerr << "create-and-import run failed: unknown failure" << std::endl;
            }
            // created_ is set only after CREATE DATABASE succeeded, so an earlier failure, such as
            // a duplicate name, reports no kept database.
            if (failed && !created_.empty())
                emit append_signal(QStringLiteral("新数据库 '") + QString::fromStdString(created_)
                                   + QStringLiteral("' 已保留, 其中是出错前写入的内容; 不需要时可在数据库列表中删除它"));
        }
        // The target connection is closed before the admin one, and both before the closing line,
        // so that line follows the actual closes.
        target_conn.reset();
        admin_conn.reset();
        emit append_signal(QStringLiteral("连接已关闭"));
    } catch (const std::exception& e) {
        std::cerr << "create-and-import run could not start: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "create-and-import run could not start" << std::endl;
    }
}

void ImportWorker::_create_and_import(base_kit::PgConn& admin_conn, base_kit::PgConn& target_conn)
{
    const std::string zip_file = params_.zip_file.toStdString();
    // The stop check in _stage comes before the admin connection, so a run stopped before it
    // starts connects to nothing.
    _stage("creating_db");
    admin_conn = _connect("postgres");
    std::string safe_name;
    check_name(params_.database_name, safe_name);
    // Both the new name and the template are checked first, so either case gives a specific
    // message instead of the server's CREATE error.
    if (database_exists(admin_conn.get(), safe_name))
        throw base_kit::DatabaseError("数据库已存在: " + safe_name);
    if (!database_exists(admin_conn.get(), template_name_))
        throw base_kit::DatabaseError("模板数据库 '" + template_name_ + "' 不存在");
    // Both identifiers are quoted through the connection, because CREATE DATABASE takes no
    // parameters; the name has already passed check_name.
    const std::string create = "CREATE DATABASE " + base_kit::quote_ident(admin_conn.get(), safe_name) + " TEMPLATE "
                               + base_kit::quote_ident(admin_conn.get(), template_name_);
    // The statement is wrapped as a lambda so that base_kit::retry_while_template_in_use can run
    // it more than once.
    base_kit::retry_while_template_in_use([&] { base_kit::exec(admin_conn.get(), create); });
    created_ = safe_name;
    // Policy installation only logs its failures, so the run goes on to the import even when the
    // policies could not be installed.
    _install_policies(safe_name);
    emit append_signal(QStringLiteral("数据库已创建(模板: ") + QString::fromStdString(template_name_)
                       + QStringLiteral("): ") + QString::fromStdString(safe_name));

    // A configuration document is no ZIP package: its import checks the document itself.
    const bool config_file = params_.zip_file.endsWith(QLatin1String(".json"));
    if (!config_file) {
        _stage("validating_package");
        const Json validation = pack_loader::validate_export_package(zip_file);
        const std::string status = validation.value("overall_status", std::string());
        // Only excellent, good and warning pass. Any other status stops the run, including a
        // missing one, which is read as an empty string.
        if (status != "excellent" && status != "good" && status != "warning")
            throw base_kit::ValueError("导出包验证失败: 状态 " + status);
        emit append_signal(QStringLiteral("导出包验证通过"));
        // A missing size is read as 0.0.
        const double size_mb = validation.value("file_size_mb", 0.0);
        emit append_signal(QStringLiteral("ZIP文件: ") + QFileInfo(params_.zip_file).fileName()
                           + QStringLiteral(" 大小: ") + QString::fromStdString(base_kit::float_repr(size_mb))
                           + QStringLiteral("MB"));
    } else {
        emit append_signal(QStringLiteral("配置文件, 跳过导出包验证"));
    }

    _stage("connecting_new_db");
    target_conn = _connect(safe_name);
    emit append_signal(QStringLiteral("连接新数据库成功"));
    // The import type is detected from the file itself, for ZIP packages and configuration
    // documents alike.
    const std::string type = pack_loader::detect_import_type(zip_file);
    emit append_signal(QStringLiteral("检测导入类型: ") + QString::fromStdString(type));

    _stage("importing");
    // Only a complete import uses clear_ts and batch_size; the configuration-only import takes
    // just clear_config.
    const Json result = type == "complete"
        ? pack_loader::import_complete_velk(target_conn.get(), zip_file, params_.clear_config, params_.clear_ts,
                                            params_.batch_size)
        : pack_loader::import_config_only(target_conn.get(), zip_file, params_.clear_config);
    if (result.value("status", std::string()) != "success") {
        const auto error = result.find("error");
        // The cause is the error text when it is a string, the repr of a non-string error, or the
        // repr of the whole result when there is no error key. For example, {"status":"partial"}
        // reports the whole record.
        const std::string cause = error != result.end() && error->is_string() ? error->get<std::string>()
                                  : error != result.end()                     ? base_kit::py_repr(*error)
                                                                              : base_kit::py_repr(result);
        throw base_kit::Error("导入失败: " + cause);
    }
    emit append_signal(QStringLiteral("导入成功"));
    // The completed stage is emitted directly, not through _stage, so a stop requested after the
    // import finished cannot turn a success into a failure. Its summary carries the import result.
    emit stage_signal(Json{{"stage", "completed"}, {"summary", result}});
}

void ImportWorker::_install_policies(const std::string& safe_name)
{
    const QString name = QString::fromStdString(safe_name);
    // Policies run over a separate connection to the new database, which is closed when this
    // method returns. Neither a connect failure nor a call failure is thrown; both become log
    // lines.
    base_kit::PgConn post_conn;
    try {
        post_conn = _connect(safe_name);
    } catch (const std::exception& e) {
        emit append_signal(QStringLiteral("警告: 无法连接到新数据库 '") + name + QStringLiteral("' 以执行策略: ")
                           + QString::fromUtf8(e.what()));
        return;
    }
    try {
        base_kit::exec(post_conn.get(), "SELECT install_policies();");
        emit append_signal(QStringLiteral("已在数据库 '") + name + QStringLiteral("' 上执行 install_policies()"));
    } catch (const std::exception& e) {
        emit append_signal(QStringLiteral("注意: 在 '") + name + QStringLiteral("' 执行 install_policies() 失败: ")
                           + QString::fromUtf8(e.what()));
    }
}
