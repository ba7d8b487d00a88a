/*
 * Holds the fixed description of the table tabs: their names, titles and tool tips, each table's
 * header texts as column name plus type, which tables are time series, and how many rows one load
 * reads. Each list is a function-local static, built on its first call and kept for the life of
 * the program, so the references and pointers handed out stay valid. table_headers and
 * column_names_of turn the header texts into plain column lists.
 */
#include "table_catalog.h"

#include "base_kit/console.h"

#include <iostream>  // std::cout is ready before the start-up line below

namespace pane_deck {

namespace {

// Printed once the library and everything it links have been loaded, by whichever
// program loads it; a missing component stops the process before this, in the
// dynamic loader.
const struct StartupLine {
    StartupLine() { base_kit::console_line("✓ 所有依赖导入成功"); }
} startup_line;

}  // namespace

const std::vector<TableConfig>& table_configs()
{
    // The order here is tab order, and every table_name below also has an entry in TABLE_HEADERS.
    static const std::vector<TableConfig> configs = {
        {QStringLiteral("database_overview"), QStringLiteral("🗄️ 数据库概览"), QStringLiteral("显示数据库整体统计信息和TimescaleDB相关信息")},
        {QStringLiteral("global_retention_config"), QStringLiteral("🗑️ 保留策略"), QStringLiteral("配置数据自动过期删除的时间策略")},
        {QStringLiteral("table_sizes"), QStringLiteral("📊 表大小"), QStringLiteral("显示数据库中各表的存储空间使用情况")},
        {QStringLiteral("tsdata"), QStringLiteral("📈 原始数据"), QStringLiteral("原始时序数据")},
        {QStringLiteral("tsdata_minutely"), QStringLiteral("⏱️ 分聚合"), QStringLiteral("分钟级连续聚合视图")},
        {QStringLiteral("tsdata_hourly"), QStringLiteral("⏱️ 时聚合"), QStringLiteral("小时级连续聚合视图")},
        {QStringLiteral("tsdata_daily"), QStringLiteral("📅 天聚合"), QStringLiteral("天级连续聚合视图")},
        {QStringLiteral("chunks"), QStringLiteral("🧊 数据块"), QStringLiteral("显示 TimescaleDB tsdata 表的数据块信息")},
        {QStringLiteral("tags"), QStringLiteral("🏷️ 标签"), QStringLiteral("显示所有标签记录")},
        {QStringLiteral("sources"), QStringLiteral("🔌 数据源"), QStringLiteral("显示所有数据源记录")},
        {QStringLiteral("metrics"), QStringLiteral("🪟 指标"), QStringLiteral("显示所有指标记录")},
        {QStringLiteral("units"), QStringLiteral("📏 单位"), QStringLiteral("显示所有单位记录")},
    };
    return configs;
}

namespace {

// The three continuous aggregates share one layout and differ only in the bucket column.
// "bucket_hour" gives "bucket_hour\n[PK] timestamptz", followed by tag_id and four real
// aggregates.
QStringList aggregate_headers(const char* bucket)
{
    return {QString::fromUtf8(bucket) + QStringLiteral("\n[PK] timestamptz"),
            QStringLiteral("tag_id\n[PK] integer"), QStringLiteral("first_value\nreal"),
            QStringLiteral("avg_value\nreal"), QStringLiteral("max_value\nreal"),
            QStringLiteral("min_value\nreal")};
}

}  // namespace

const std::vector<std::pair<QString, QStringList>>& TABLE_HEADERS()
{
    // Each text is "column\ntype", with "[PK]" before the type for key columns. The part before
    // the line feed is what column_names_of returns. The retention table's order (id, months,
    // days, updated_at) matches the default positions in RetentionConfigWidget.
    static const std::vector<std::pair<QString, QStringList>> headers = {
        {QStringLiteral("database_overview"),
         {"database_name\ntext", "database_size\ntext", "total_tables\nbigint",
          "total_views\nbigint", "total_indexes\nbigint", "estimated_total_rows\nbigint",
          "hypertables\nbigint", "total_chunks\nbigint", "compressed_chunks\nbigint"}},
        {QStringLiteral("global_retention_config"),
         {"id\n[PK] boolean", "retention_months\ninteger", "retention_days\ninteger",
          "updated_at\ntimestamptz"}},
        {QStringLiteral("table_sizes"),
         {"table_name\ntext", "total_size\ntext", "table_only\ntext", "indexes\ntext"}},
        {QStringLiteral("tsdata"),
         {"time_stamp\n[PK] timestamptz", "tag_id\n[PK] integer", "value\nreal",
          "value_quality\nsmallint"}},
        {QStringLiteral("tsdata_minutely"), aggregate_headers("bucket_minute")},
        {QStringLiteral("tsdata_hourly"), aggregate_headers("bucket_hour")},
        {QStringLiteral("tsdata_daily"), aggregate_headers("bucket_day")},
        {QStringLiteral("chunks"),
         {"chunk_name\ntext", "is_compressed\nboolean", "range_start\ntimestamptz",
          "range_end\ntimestamptz", "chunk_creation_time\ntimestamptz"}},
        {QStringLiteral("tags"),
         {"tag_id\n[PK] integer", "tag_name\ntext", "description\njsonb", "is_deleted\nboolean",
          "metric_id\ninteger", "positive_error\ndouble precision",
          "negative_error\ndouble precision", "source_id\ninteger", "source_tagname\ntext",
          "created_at\ntimestamptz", "updated_at\ntimestamptz"}},
        {QStringLiteral("sources"),
         {"source_id\n[PK] integer", "source_name\ntext", "source_type\ntext",
          "interval_msec\ninteger", "status\nstatus_enum", "protocol\nprotocol_enum",
          "endpoint\ntext", "auth_config\njsonb", "conn_policy\njsonb", "created_at\ntimestamptz",
          "updated_at\ntimestamptz", "description\njsonb"}},
        {QStringLiteral("metrics"),
         {"metric_id\n[PK] integer", "metric_name\ntext", "metric_name_zh\ntext",
          "unit_id\ninteger", "description\njsonb", "created_at\ntimestamptz",
          "updated_at\ntimestamptz"}},
        {QStringLiteral("units"),
         {"unit_id\n[PK] integer", "unit_name\ntext", "unit_name_zh\ntext", "description\njsonb",
          "created_at\ntimestamptz", "updated_at\ntimestamptz"}},
    };
    return headers;
}

const QStringList* table_headers(const QString& table_name)
{
    // This is a linear search over the twelve entries. The pointer refers into the static vector,
    // and an unknown name gives nullptr.
    for (const auto& [name, headers] : TABLE_HEADERS())
        if (name == table_name)
            return &headers;
    return nullptr;
}

const QStringList& TIME_SERIES_TABLES()
{
    static const QStringList tables = {QStringLiteral("tsdata"), QStringLiteral("tsdata_minutely"),
                                       QStringLiteral("tsdata_hourly"),
                                       QStringLiteral("tsdata_daily")};
    return tables;
}

bool is_time_series(const QString& table_name)
{
    // The match is exact and case-sensitive, so "TSDATA" is not a time-series table.
    return TIME_SERIES_TABLES().contains(table_name);
}

std::optional<int> row_limit(const QString& table_name)
{
    // The overview yields a single aggregate row. "tsdata_daily" falls through to the time-series
    // case and gets 100, while "tags" gets nullopt, meaning no limit.
    if (table_name == QLatin1String("database_overview"))
        return 1;
    if (table_name == QLatin1String("table_sizes"))
        return 20;
    if (table_name == QLatin1String("chunks"))
        return 50;
    if (is_time_series(table_name))
        return 100;
    return std::nullopt;
}

QStringList column_names_of(const QStringList& headers)
{
    QStringList names;
    names.reserve(headers.size());
    // section with 0, 0 takes the text before the first line feed, or the whole text when there is
    // none, so "tag_id\n[PK] integer" gives "tag_id".
    for (const QString& header : headers)
        names.append(header.section(QLatin1Char('\n'), 0, 0));
    return names;
}

}  // namespace pane_deck
