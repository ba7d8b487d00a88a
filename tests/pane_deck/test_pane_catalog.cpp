// The catalogue, the statements built from it, the tab page and the
// retention editor's reading of rows (no server needed).
#include "retention_config_widget.h"
#include "table_catalog.h"
#include "table_data_loader.h"
#include "table_tab_widget.h"

#include "label_sheet/label_sheet_widget.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

#include <iostream>
#include <sstream>

using namespace pane_deck;

class TestPaneCatalog : public QObject {
    Q_OBJECT
private slots:
    // Checks the catalogue's shape: twelve configs, the first, second and last table names and two
    // tab titles. It also checks that the header map names the same tables in the same order as
    // the configs.
    void catalogue_is_consistent()
    {
        const auto& configs = table_configs();
        QCOMPARE(int(configs.size()), 12);
        QCOMPARE(configs[0].table_name, QStringLiteral("database_overview"));
        QCOMPARE(configs[1].table_name, QStringLiteral("global_retention_config"));
        QCOMPARE(configs[11].table_name, QStringLiteral("units"));
        QCOMPARE(configs[4].tab_title, QString::fromUtf8("\u23F1\uFE0F 分聚合"));
        QCOMPARE(configs[10].tab_title, QString::fromUtf8("\U0001FA9F 指标"));

        QStringList tab_names;
        for (const TableConfig& config : configs)
            tab_names << config.table_name;
        QStringList header_keys;
        // Each header must hold exactly one line break. The text before it is the column name,
        // which must be a bare identifier with no spaces and no "[PK]" marker.
        for (const auto& [name, headers] : TABLE_HEADERS()) {
            header_keys << name;
            for (const QString& header : headers) {
                QCOMPARE(header.count(QLatin1Char('\n')), 1);
                const QString column = header.section('\n', 0, 0);
                QVERIFY2(!column.contains(' ') && !column.contains("[PK]"), qPrintable(header));
            }
        }
        // The header keys are compared as an ordered list, so the header map must iterate in the
        // same order as table_configs, not merely hold the same names.
        QCOMPARE(header_keys, tab_names);
        // Every time-series table must also have a tab of its own.
        for (const QString& table : TIME_SERIES_TABLES())
            QVERIFY(tab_names.contains(table));
        QCOMPARE(column_names_of(*table_headers("global_retention_config")),
                 QStringList({"id", "retention_months", "retention_days", "updated_at"}));
        // An unknown table yields a null pointer rather than an empty header list, so a caller has
        // to check before dereferencing.
        QVERIFY(table_headers("no_such_table") == nullptr);
    }

    // Each data row gives a table, a row limit, a sort direction and the exact SQL expected. For
    // the longer tables the expected column list is taken from the catalogue itself, so these rows
    // pin the shape of the statement but not the columns.
    void statements_of_the_generic_tables_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("limit");  // -1: none
        QTest::addColumn<bool>("desc");
        QTest::addColumn<QString>("statement");
        auto columns = [](const char* table) { return column_names_of(*table_headers(table)).join(", "); };
        // Time-series tables sort on their time column, such as time_stamp for tsdata and
        // bucket_minute for the minutely table. DESC gives the newest rows first and ASC the
        // oldest.
        QTest::newRow("tsdata newest") << "tsdata" << 100 << true
            << "SELECT time_stamp, tag_id, value, value_quality FROM public.tsdata ORDER BY time_stamp DESC LIMIT 100";
        QTest::newRow("tsdata oldest") << "tsdata" << 100 << false
            << "SELECT time_stamp, tag_id, value, value_quality FROM public.tsdata ORDER BY time_stamp ASC LIMIT 100";
        QTest::newRow("minutely") << "tsdata_minutely" << 100 << true
            << "SELECT " + columns("tsdata_minutely") + " FROM public.tsdata_minutely ORDER BY bucket_minute DESC LIMIT 100";
        QTest::newRow("hourly") << "tsdata_hourly" << 100 << false
            << "SELECT " + columns("tsdata_hourly") + " FROM public.tsdata_hourly ORDER BY bucket_hour ASC LIMIT 100";
        QTest::newRow("daily") << "tsdata_daily" << 100 << true
            << "SELECT bucket_day, tag_id, first_value, avg_value, max_value, min_value FROM public.tsdata_daily ORDER BY bucket_day DESC LIMIT 100";
        // With a limit of -1, no LIMIT clause is emitted, and the rows sort ascending by the
        // table's id column, here unit_id.
        QTest::newRow("units") << "units" << -1 << false
            << "SELECT unit_id, unit_name, unit_name_zh, description, created_at, updated_at FROM public.units ORDER BY unit_id ASC";
        QTest::newRow("tags") << "tags" << -1 << false
            << "SELECT " + columns("tags") + " FROM public.tags ORDER BY tag_id ASC";
        QTest::newRow("sources") << "sources" << -1 << false
            << "SELECT " + columns("sources") + " FROM public.sources ORDER BY source_id ASC";
        // A limit of 0 reaches the loader as a real value, yet it emits no LIMIT clause, just as
        // no limit does.
        QTest::newRow("metrics limit 0") << "metrics" << 0 << false
            << "SELECT " + columns("metrics") + " FROM public.metrics ORDER BY metric_id ASC";
        QTest::newRow("retention") << "global_retention_config" << -1 << false
            << "SELECT id, retention_months, retention_days, updated_at FROM public.global_retention_config ORDER BY id ASC";
    }

    // Builds the loader with no connection and checks only _build_query, so no thread starts. A
    // limit of -1 becomes std::nullopt, and any other value, 0 included, is passed as a present
    // optional.
    void statements_of_the_generic_tables()
    {
        QFETCH(QString, table);
        QFETCH(int, limit);
        QFETCH(bool, desc);
        QFETCH(QString, statement);
        TableDataLoader loader(nullptr, table, column_names_of(*table_headers(table)),
                               limit < 0 ? std::nullopt : std::optional<int>(limit), desc);
        QCOMPARE(loader._build_query(), statement);
    }

    // The overview, table_sizes and chunks statements are fixed texts: the column list passed in
    // is ignored, and a limit is appended only where the text allows one.
    void fixed_statements_and_their_limits()
    {
        const QStringList ignored = {"x"};
        // Even with a limit of 1 and descending order, the overview gets neither LIMIT nor ORDER
        // BY, and it keeps its trailing newline and indentation.
        const QString overview = TableDataLoader(nullptr, "database_overview", ignored, 1, true)._build_query();
        QVERIFY(!overview.contains("LIMIT") && !overview.contains("ORDER BY"));
        QVERIFY(overview.contains("-- 基础统计\n") && overview.contains("-- TimescaleDB 特有信息\n"));
        QVERIFY(overview.endsWith("\n        "));

        const QString sizes = TableDataLoader(nullptr, "table_sizes", ignored, 20)._build_query();
        QVERIFY(sizes.endsWith("\n         LIMIT 20"));
        // With a limit of 0, table_sizes gets no LIMIT at all. Appending " LIMIT 20" by hand then
        // yields exactly the limit-20 statement, so the limit is the only difference.
        QCOMPARE(TableDataLoader(nullptr, "table_sizes", {}, 0)._build_query() + " LIMIT 20", sizes);
        const QString chunks = TableDataLoader(nullptr, "chunks", {}, 50)._build_query();
        QVERIFY(chunks.contains("ORDER BY range_start DESC\n") && chunks.endsWith(" LIMIT 50"));
        // chunks built with no limit argument, plus " LIMIT 50", equals the limit-50 statement.
        // Its own ORDER BY stays in the fixed text ahead of the limit.
        QCOMPARE(TableDataLoader(nullptr, "chunks")._build_query() + " LIMIT 50", chunks);
    }

    // A table missing from the catalogue, given no columns, falls back to SELECT * ordered by the
    // table name plus "_id", e.g. gadgets_id. It also prints a warning to standard output.
    void statement_without_columns_selects_everything()
    {
        std::ostringstream out;
        // Redirects std::cout into a string stream to catch the warning. The old buffer is
        // restored before any QCOMPARE could leave the function early.
        std::streambuf* previous = std::cout.rdbuf(out.rdbuf());
        const QString statement = TableDataLoader(nullptr, "gadgets", {}, 7)._build_query();
        // Built while output is still captured, so any warning from a fixed statement would appear
        // in the compared text.
        TableDataLoader(nullptr, "chunks", {})._build_query();  // fixed statements never warn
        std::cout.rdbuf(previous);
        QCOMPARE(statement, QStringLiteral("SELECT * FROM public.gadgets ORDER BY gadgets_id ASC LIMIT 7"));
        QCOMPARE(QString::fromStdString(out.str()), QStringLiteral("警告：gadgets 表没有预定义列名，使用 SELECT *\n"));
    }

    // Time-series pages get newest and oldest buttons, which emit refresh_with_order_requested
    // with true and false. Other pages get a single refresh button that emits refresh_requested
    // with the table name.
    void pages_of_both_kinds()
    {
        TableTabWidget series("tsdata_minutely");
        QCOMPARE(series.table_label->text(), QStringLiteral("🪢 Tsdata_Minutely 表"));
        QVERIFY(series.refresh_new_btn && series.refresh_old_btn && !series.refresh_btn);
        QCOMPARE(series.status_label->text(), QStringLiteral("表格已就绪，等待数据库连接..."));
        QVERIFY(series.placeholder == nullptr);
        QSignalSpy ordered(&series, &TableTabWidget::refresh_with_order_requested);
        QSignalSpy plain(&series, &TableTabWidget::refresh_requested);
        series.refresh_new_btn->click();
        series.refresh_old_btn->click();
        QCOMPARE(ordered.size(), 2);
        QCOMPARE(ordered[0], QVariantList({"tsdata_minutely", true}));
        QCOMPARE(ordered[1], QVariantList({"tsdata_minutely", false}));
        QCOMPARE(plain.size(), 0);

        // Calling set_loading(true) twice must leave the same state as one call: buttons disabled
        // and progress shown. One set_loading(false) must then undo it fully.
        series.set_loading(true);
        series.set_loading(true);
        QVERIFY(!series.refresh_new_btn->isEnabled() && !series.refresh_old_btn->isEnabled());
        QVERIFY(!series.progress_bar->isHidden());
        QCOMPARE(series.status_label->text(), QStringLiteral("正在加载..."));
        // One row and two column names are given, so the status after loading reads "1 条记录，2 个字段".
        series.set_tab_data({{CellValue("a")}}, {"c1", "c2"}, {"text", "text"});
        series.set_loading(false);
        QVERIFY(series.refresh_new_btn->isEnabled() && series.progress_bar->isHidden());
        QCOMPARE(series.status_label->text(), QStringLiteral("✅ 1 条记录，2 个字段"));

        TableTabWidget sizes("table_sizes");
        QCOMPARE(sizes.table_label->text(), QStringLiteral("🪢 Table_Sizes 表"));
        QVERIFY(sizes.refresh_btn && !sizes.refresh_new_btn);
        QSignalSpy refresh(&sizes, &TableTabWidget::refresh_requested);
        sizes.refresh_btn->click();
        QCOMPARE(refresh.size(), 1);
        QCOMPARE(refresh[0][0].toString(), QStringLiteral("table_sizes"));
        QCOMPARE(sizes.get_column_names(), QStringList({"table_name", "total_size", "table_only", "indexes"}));

        TableTabWidget retention("global_retention_config");
        // The retention table's page hosts a RetentionConfigWidget instead of a grid. The page
        // relays that widget's refresh_requested signal with the table name added.
        QVERIFY(dynamic_cast<RetentionConfigWidget*>(retention.table_widget()));
        QSignalSpy relayed(&retention, &TableTabWidget::refresh_requested);
        emit static_cast<RetentionConfigWidget*>(retention.table_widget())->refresh_requested();
        QCOMPARE(relayed.size(), 1);
        QCOMPARE(relayed[0][0].toString(), QStringLiteral("global_retention_config"));
    }

    // The tags page relays its LabelSheetWidget's refresh only once connection parameters have
    // been set. Three set_connection_params calls still give one relayed signal per emit, so the
    // relay is not connected again on each call.
    void tags_page_relays_its_widget_once()
    {
        TableTabWidget page("tags");
        auto* tags = dynamic_cast<LabelSheetWidget*>(page.table_widget());
        QVERIFY(tags);
        QSignalSpy relayed(&page, &TableTabWidget::refresh_requested);
        // Before any parameters arrive, the widget's signal reaches nobody.
        emit tags->refresh_requested();
        QCOMPARE(relayed.size(), 0);
        for (int i = 0; i < 3; ++i)
            page.set_connection_params(ConnectionParams{});
        emit tags->refresh_requested();
        QCOMPARE(relayed.size(), 1);
        QCOMPARE(relayed[0][0].toString(), QStringLiteral("tags"));
    }

    // LabelSheetWidget reads tag rows through fixed column indices. These must match the positions
    // the catalogue gives those columns, or it would read the wrong cells.
    void tags_widget_reads_the_catalogued_positions()
    {
        const QStringList columns = column_names_of(*table_headers("tags"));
        QCOMPARE(columns.indexOf("tag_id"), LabelSheetWidget::TAG_ID_COLUMN);
        QCOMPARE(columns.indexOf("tag_name"), LabelSheetWidget::TAG_NAME_COLUMN);
        QCOMPARE(columns.indexOf("description"), LabelSheetWidget::DESCRIPTION_COLUMN);
        QCOMPARE(columns.indexOf("is_deleted"), LabelSheetWidget::IS_DELETED_COLUMN);
    }

    // Each data row gives a table row, optional column names, the expected month and day values
    // and the info text. Spin values of 1 and 30 are set before each load, so a field the row does
    // not set shows 1 or 30.
    void retention_rows_are_read_by_position_or_name_data()
    {
        QTest::addColumn<TableRow>("row");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<int>("months");
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("info");
        const TableRow full = {CellValue("true"), CellValue("6"), CellValue("15"), CellValue("2026-01-02 03:04:05")};
        // With no names, the default positions are used: months at 1, days at 2 and the update
        // time at 3, giving 6, 15 and the timestamp.
        QTest::newRow("default positions") << full << QStringList() << 6 << 15 << "2026-01-02 03:04:05";
        // The positions are found by name: retention_months at 2, retention_days at 1 and
        // updated_at at 0. The row therefore yields months 5, days 12 and the info "t1".
        QTest::newRow("all found by name")
            << TableRow{CellValue("t1"), CellValue("12"), CellValue("5"), CellValue("true")}
            << QStringList({"updated_at", "retention_days", "retention_months", "id"}) << 5 << 12 << "t1";
        // The look-up ends at the first missing name: updated_at keeps position 3.
        QTest::newRow("days missing")
            << TableRow{CellValue("4"), CellValue("true"), CellValue("9"), CellValue("when")}
            << QStringList({"retention_months", "id", "x", "updated_at"}) << 4 << 9 << "when";
        // A two-cell row reaches only the months position. Days keeps 30 and the info stays "-".
        QTest::newRow("short row sets months only") << TableRow{CellValue("true"), CellValue("7")} << QStringList() << 7
                                                    << 30 << "-";
        // 5000 months is beyond the spin box range and ends up as 1200. Days is read as 2, and
        // with no fourth cell the info stays "-".
        QTest::newRow("value beyond range") << TableRow{CellValue("true"), CellValue("5000"), CellValue("2")}
                                            << QStringList() << 1200 << 2 << "-";
        // Months is already set to 8 when the "[null]" cell fails to parse as an integer. Days
        // therefore keeps 30, and the info label shows the parse error.
        QTest::newRow("null days") << TableRow{CellValue("true"), CellValue("8"), CellValue("[null]"), CellValue("t")}
                                   << QStringList() << 8 << 30
                                   << "解析错误: invalid literal for int() with base 10: '[null]'";
    }

    void retention_rows_are_read_by_position_or_name()
    {
        QFETCH(TableRow, row);
        QFETCH(QStringList, columns);
        QFETCH(int, months);
        QFETCH(int, days);
        QFETCH(QString, info);
        RetentionConfigWidget editor;
        // A fresh editor shows "0 个月" and "-". Setting 1 and 30 afterwards makes untouched fields
        // recognisable in the expected values.
        QCOMPARE(editor.months_spin->text(), QStringLiteral("0 个月"));
        QCOMPARE(editor.current_info->text(), QStringLiteral("-"));
        editor.months_spin->setValue(1);
        editor.days_spin->setValue(30);
        editor.set_table_data_with_columns({row}, columns);
        QCOMPARE(editor.months_spin->value(), months);
        QCOMPARE(editor.days_spin->value(), days);
        QCOMPARE(editor.current_info->text(), info);
    }

    // An empty row set only reports the missing configuration in the info label; the spin value
    // set before stays at 3.
    void retention_without_rows()
    {
        RetentionConfigWidget editor;
        editor.months_spin->setValue(3);
        editor.set_table_data({}, true);
        QCOMPARE(editor.current_info->text(), QStringLiteral("无配置数据 (请检查表是否初始化)"));
        QCOMPARE(editor.months_spin->value(), 3);
    }
};

QTEST_MAIN(TestPaneCatalog)
#include "test_pane_catalog.moc"
