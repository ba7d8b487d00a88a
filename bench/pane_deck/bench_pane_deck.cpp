// For each of the twelve tabs: the time from the load request to the rows
// shown, beside psql running the same statement in the same run, and whether
// the newest and oldest rows of the samples and aggregates are read by index.
// For the tags tab also the memory the process takes for the rows beside their
// text as COPY writes it, and the time to let them go.
//
// Environment: VELK_BENCH_HOST, VELK_BENCH_PORT, VELK_BENCH_USER,
// VELK_BENCH_PASSWORD_FILE, VELK_BENCH_DATABASE (default velk_default),
// VELK_BENCH_ROUNDS (default 5), PGPASSFILE for psql. bench/pane_deck/run.sh
// sets them all.
#include "table_catalog.h"
#include "table_data_loader.h"
#include "table_tab_widget.h"
#include "velk_multi_table_widget.h"

#include "base_kit/console.h"
#include "conn_kit/postgresql_connection.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

using namespace pane_deck;

namespace {

QString env(const char* name, const char* fallback)
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QString::fromLatin1(fallback) : QString::fromLocal8Bit(value);
}

// The best of `rounds` runs of the statement by psql, from its own \timing.
double psql_best_ms(const ConnectionParams& params, const QString& statement, int rounds)
{
    QString script = QStringLiteral("\\o /dev/null\n\\timing on\n");
    for (int i = 0; i < rounds; ++i)
        script += statement + QStringLiteral(";\n");
    QProcess psql;
    psql.start(QStringLiteral("psql"),
               {"-X", "-q", "-h", QString::fromStdString(params.host), "-p", QString::number(params.port), "-U",
                QString::fromStdString(params.user), "-d", QString::fromStdString(params.database)});
    psql.write(script.toUtf8());
    psql.closeWriteChannel();
    psql.waitForFinished(-1);
    double best = -1;
    const QRegularExpression timing(QStringLiteral("Time: ([0-9.]+) ms"));
    auto matches = timing.globalMatch(QString::fromUtf8(psql.readAllStandardOutput()));
    while (matches.hasNext()) {
        const double ms = matches.next().captured(1).toDouble();
        best = best < 0 ? ms : std::min(best, ms);
    }
    return best;
}

// From the load request to the container's end-of-load text, which follows
// the rows being handed to the page.
double load_ms(VELKMultiTableWidget& widget, const QString& table)
{
    QEventLoop loop;
    const QString done = QStringLiteral("已加载 ") + table + QStringLiteral(" 表格");
    auto link = QObject::connect(&widget, &VELKMultiTableWidget::status_updated, &loop,
                                 [&](const QString& text) {
                                     if (text == done)
                                         loop.quit();
                                 });
    QElapsedTimer timer;
    timer.start();
    if (is_time_series(table))
        widget.refresh_single_table_with_order(table, true);
    else
        widget.refresh_single_table(table);
    loop.exec();
    const double ms = timer.nsecsElapsed() / 1e6;
    QObject::disconnect(link);
    return ms;
}

// The bytes of `COPY (statement) TO STDOUT` as psql writes them, counted as they come.
double copy_text_mib(const ConnectionParams& params, const QString& statement)
{
    QProcess psql;
    psql.start(QStringLiteral("psql"),
               {"-X", "-q", "-h", QString::fromStdString(params.host), "-p", QString::number(params.port), "-U",
                QString::fromStdString(params.user), "-d", QString::fromStdString(params.database), "-c",
                QStringLiteral("COPY (") + statement + QStringLiteral(") TO STDOUT")});
    qint64 bytes = 0;
    while (psql.state() != QProcess::NotRunning || psql.bytesAvailable() > 0) {
        psql.waitForReadyRead(100);
        bytes += psql.readAllStandardOutput().size();
    }
    return bytes / 1048576.0;
}

// VmRSS or VmHWM of this process in MiB.
double status_mib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::string(field).size())) / 1024.0;
    return 0;
}

// Starts VmHWM afresh from the current resident size.
void reset_peak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

bool reads_by_index(PostgreSQLConnection& connection, const QString& statement)
{
    const QueryResult plan = connection.execute_query("EXPLAIN " + statement.toStdString());
    bool index = false;
    bool full_scan = false;
    for (const auto& row : plan.rows) {
        index = index || row.at(0).find("Index") != std::string::npos;
        full_scan = full_scan || row.at(0).find("Seq Scan") != std::string::npos;
    }
    return index && !full_scan;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ConnectionParams params;
    params.host = env("VELK_BENCH_HOST", "127.0.0.1").toStdString();
    params.port = env("VELK_BENCH_PORT", "22400").toInt();
    params.user = env("VELK_BENCH_USER", "postgres").toStdString();
    params.database = env("VELK_BENCH_DATABASE", "velk_default").toStdString();
    QFile password_file(env("VELK_BENCH_PASSWORD_FILE", ""));
    if (password_file.open(QIODevice::ReadOnly))
        params.password = password_file.readAll().trimmed().toStdString();
    const int rounds = std::max(1, env("VELK_BENCH_ROUNDS", "5").toInt());

    auto connection = std::make_shared<PostgreSQLConnection>(params);
    connection->connect();
    VELKMultiTableWidget widget;
    widget.set_connection_params(params, connection);
    QEventLoop settle;
    while (!widget.data_loaders().empty() && widget.data_loaders().front().second->isRunning())
        settle.processEvents(QEventLoop::AllEvents, 10);
    app.processEvents();

    base_kit::console_line("tab                      rows shown ms   psql ms   ratio   limit (1.5 x psql + 20)  index");
    bool all_within = true;
    QStringList memory_lines;
    for (const TableConfig& config : table_configs()) {
        const QString& table = config.table_name;
        const QString statement =
            TableDataLoader(nullptr, table, widget.tab(table)->get_column_names(), row_limit(table), true)
                ._build_query();
        // The tags tab is the one that grows with the plant: its memory is measured
        // from the resident size before its first load.
        const bool measured = table == QLatin1String("tags");
        double baseline = 0, first_peak = 0, held = 0;
        if (measured) {
            baseline = status_mib("VmRSS:");
            reset_peak();
        }
        double best = -1;
        for (int i = 0; i < rounds; ++i) {
            const double ms = load_ms(widget, table);
            best = best < 0 ? ms : std::min(best, ms);
            if (measured && i == 0) {
                first_peak = status_mib("VmHWM:") - baseline;
                held = status_mib("VmRSS:") - baseline;
                reset_peak();
            }
        }
        if (measured) {
            const double reload_peak = status_mib("VmHWM:") - baseline;
            QElapsedTimer timer;
            timer.start();
            widget.tab(table)->table_widget()->set_table_data({}, false, false);
            const double leave_ms = timer.nsecsElapsed() / 1e6;
            const double text = copy_text_mib(params, statement);
            // The page shown takes a little of its own, whatever the number of rows.
            const double allowed_peak = 2 * text + 4;
            // A reload holds the rows shown and the rows arriving: both peaks count.
            // Letting the rows go (leaving the database, or a reload) costs a small
            // part of loading them, beside redrawing the emptied page.
            const double allowed_leave = 0.1 * best + 5;
            all_within = all_within && first_peak <= allowed_peak && reload_peak <= allowed_peak &&
                         leave_ms <= allowed_leave;
            char line[400];
            std::snprintf(line, sizeof line,
                          "tags memory (MiB over the %.1f before):  rows' text %.1f  held %.1f (%.2f x text)  "
                          "peak of the first load %.1f, of reloads %.1f (limit 2 x text + 4 = %.1f)",
                          baseline, text, held, text > 0 ? held / text : 0.0, first_peak, reload_peak,
                          allowed_peak);
            memory_lines << QString::fromUtf8(line);
            std::snprintf(line, sizeof line,
                          "tags rows let go in %.2f ms, their best load took %.2f ms (limit 0.1 x load + 5 = %.2f)",
                          leave_ms, best, allowed_leave);
            memory_lines << QString::fromUtf8(line);
        }
        const double reference = psql_best_ms(params, statement, rounds);
        const double allowed = 1.5 * reference + 20;
        QString index = QStringLiteral("-");
        if (is_time_series(table)) {
            const QString oldest =
                TableDataLoader(nullptr, table, widget.tab(table)->get_column_names(), 100, false)._build_query();
            const bool both = reads_by_index(*connection, statement) && reads_by_index(*connection, oldest);
            index = both ? QStringLiteral("yes") : QStringLiteral("NO");
            all_within = all_within && both;
        }
        all_within = all_within && best <= allowed;
        char line[200];
        std::snprintf(line, sizeof line, "%-24s %13.2f %9.2f %7.2f %24.2f  %s", qPrintable(table), best, reference,
                      reference > 0 ? best / reference : 0.0, allowed, qPrintable(index));
        base_kit::console_line(line);
    }
    for (const QString& line : memory_lines)
        base_kit::console_line(line.toStdString());
    base_kit::console_line(all_within ? "all tabs within their limits" : "SOME TAB IS OUTSIDE ITS LIMIT");
    widget.cleanup();
    connection->disconnect();
    return all_within ? 0 : 1;
}
