/*
 * Runs one tab's read on a QThread. The constructor fixes the table, columns, row limit and order;
 * _build_query turns them into a statement; run executes it over the shared connection, streaming
 * the server's text rows into one buffer. Results and failures leave as signals emitted from the
 * worker thread, so receivers living in the GUI thread get them queued. cancel can be called from
 * another thread and ends a read by disconnecting the shared connection.
 */
#include "table_data_loader.h"

#include "base_kit/console.h"
#include "conn_kit/postgresql_connection.h"

#include <stdexcept>

namespace pane_deck {

namespace {

// This aggregates over all non-system relations without GROUP BY, so it yields one row, and
// _build_query sends it with no LIMIT.
const char* const OVERVIEW_STATEMENT =
    "SELECT\n"
    "    current_database() AS database_name,\n"
    "    pg_size_pretty(pg_database_size(current_database())) AS database_size,\n"
    "    -- 基础统计\n"
    "    COUNT(*) FILTER (WHERE c.relkind = 'r') AS total_tables,\n"
    "    COUNT(*) FILTER (WHERE c.relkind = 'v') AS total_views,\n"
    "    COUNT(*) FILTER (WHERE c.relkind = 'i') AS total_indexes,\n"
    "    SUM(c.reltuples)::bigint AS estimated_total_rows,\n"
    "    -- TimescaleDB 特有信息\n"
    "    (SELECT COUNT(*) FROM timescaledb_information.hypertables) AS hypertables,\n"
    "    (SELECT COUNT(*) FROM timescaledb_information.chunks) AS total_chunks,\n"
    "    (SELECT COUNT(*) FROM timescaledb_information.chunks WHERE is_compressed) AS compressed_chunks\n"
    "FROM pg_class c\n"
    "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
    "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema')\n"
    "        ";

const char* const TABLE_SIZES_STATEMENT =
    "SELECT\n"
    "    relname AS table_name,\n"
    "    pg_size_pretty(pg_total_relation_size(relid)) AS total_size,\n"
    "    pg_size_pretty(pg_relation_size(relid)) AS table_only,\n"
    "    pg_size_pretty(pg_indexes_size(relid)) AS indexes\n"
    "FROM pg_catalog.pg_statio_user_tables\n"
    "ORDER BY pg_total_relation_size(relid) DESC\n"
    "        ";

const char* const CHUNKS_STATEMENT =
    "SELECT chunk_name, is_compressed, range_start, range_end, chunk_creation_time\n"
    "FROM timescaledb_information.chunks\n"
    "WHERE hypertable_name = 'tsdata'\n"
    "ORDER BY range_start DESC\n"
    "        ";

// Converts the result's column names and type names for the data_loaded signal.
QStringList to_list(const std::vector<std::string>& texts)
{
    QStringList list;
    list.reserve(int(texts.size()));
    for (const std::string& text : texts)
        list.append(QString::fromStdString(text));
    return list;
}

}  // namespace

TableDataLoader::TableDataLoader(std::shared_ptr<PostgreSQLConnection> shared_connection,
                                 QString table_name, QStringList column_names,
                                 std::optional<int> limit_rows, bool order_desc)
    : shared_connection_(std::move(shared_connection)),
      table_name_(std::move(table_name)),
      column_names_(std::move(column_names)),
      limit_rows_(limit_rows),
      order_desc_(order_desc)
{
    // Registration lets TableData travel through the queued connections of this class's signals;
    // it runs on every construction.
    qRegisterMetaType<TableData>("TableData");
}

QString TableDataLoader::primary_key_of(const QString& table_name)
{
    static const std::pair<const char*, const char*> keys[] = {
        {"tsdata", "time_stamp"},       {"tsdata_minutely", "bucket_minute"},
        {"tsdata_hourly", "bucket_hour"}, {"tsdata_daily", "bucket_day"},
        {"tags", "tag_id"},             {"sources", "source_id"},
        {"metrics", "metric_id"},       {"units", "unit_id"},
        {"global_retention_config", "id"},
    };
    // A table without an entry falls back to its name plus "_id", so "foo" sorts by "foo_id".
    for (const auto& [table, key] : keys)
        if (table_name == QLatin1String(table))
            return QString::fromLatin1(key);
    return table_name + QStringLiteral("_id");
}

QString TableDataLoader::_build_query() const
{
    // A missing limit and a limit of 0 both mean no LIMIT clause; 100 gives " LIMIT 100".
    const QString limit = limit_rows_ && *limit_rows_ != 0
                              ? QStringLiteral(" LIMIT ") + QString::number(*limit_rows_)
                              : QString();
    // The three statistics tabs use fixed statements, so column_names_ and order_desc_ have no
    // effect on them.
    if (table_name_ == QLatin1String("database_overview"))
        return QString::fromUtf8(OVERVIEW_STATEMENT);
    if (table_name_ == QLatin1String("table_sizes"))
        return QString::fromUtf8(TABLE_SIZES_STATEMENT) + limit;
    if (table_name_ == QLatin1String("chunks"))
        return QString::fromUtf8(CHUNKS_STATEMENT) + limit;

    QString columns = column_names_.join(QStringLiteral(", "));
    if (column_names_.isEmpty()) {
        base_kit::console_line("警告：" + table_name_.toStdString() + " 表没有预定义列名，使用 SELECT *");
        columns = QStringLiteral("*");
    }
    // For tsdata with its four columns, limit 100 and order_desc true, this gives "SELECT
    // time_stamp, tag_id, value, value_quality FROM public.tsdata ORDER BY time_stamp DESC LIMIT
    // 100".
    return QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM public.") + table_name_ +
           QStringLiteral(" ORDER BY ") + primary_key_of(table_name_) +
           (order_desc_ ? QStringLiteral(" DESC") : QStringLiteral(" ASC")) + limit;
}

void TableDataLoader::cancel()
{
    // The connection object is shared, so the disconnect reaches every holder of the same pointer,
    // not only this loader.
    if (shared_connection_)
        shared_connection_->disconnect();
}

void TableDataLoader::run()
{
    try {
        emit progress_updated(table_name_, QStringLiteral("正在查询 ") + table_name_ + QStringLiteral(" 表..."));
        // This check sits inside the try, so a missing or closed connection is reported through
        // error_occurred like any query failure.
        if (!shared_connection_ || !shared_connection_->is_connected())
            throw std::runtime_error("数据库连接不可用");
        const std::string statement = _build_query().toStdString();
        // The rows stay the server's text as it arrives, one buffer for all of them.
        base_kit::CopyOutRows text;
        // Chunks arrive through the callback and are appended as they come. finish runs only after
        // copy_query returns, before the rows are built from the buffer.
        CopiedResult result = shared_connection_->copy_query(
            statement, [&text](const char* data, std::size_t size) { text.append(data, size); });
        text.finish();
        const TableData rows(std::move(text), std::move(result.column_type_oids));
        emit progress_updated(table_name_, QStringLiteral("已获取 ") + QString::number(rows.size()) +
                                               QStringLiteral(" 条记录"));
        emit data_loaded(table_name_, rows, to_list(result.column_names), to_list(result.column_types));
    } catch (const std::exception& e) {
        emit error_occurred(table_name_, table_name_ + QStringLiteral(" 表数据加载失败: ") +
                                             QString::fromUtf8(e.what()));
    } catch (...) {
        // A non-standard exception also ends in error_occurred, with a generic message, so the tab
        // still gets an end signal.
        emit error_occurred(table_name_, table_name_ + QStringLiteral(" 表数据加载失败: ") +
                                             QStringLiteral("未知错误"));
    }
}

}  // namespace pane_deck
