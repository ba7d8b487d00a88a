// Paging cost must not grow with the number of rows: times set_table_data with
// keep_page, a page move and a change of page size over 1,000 and 1,000,000 rows
// of ten short texts, and the memory the widget adds beyond the rows themselves.
#include "paginated_table_widget.h"

#include <QApplication>
#include <QComboBox>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>

namespace {

const QStringList headers{"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"};

long resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

TableRows make_rows(int count)
{
    TableRows rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        TableRow row;
        row.reserve(10);
        for (int c = 0; c < 10; ++c)
            row.append(CellValue(QStringLiteral("r%1c%2").arg(i % 1000).arg(c)));
        rows.append(row);
    }
    return rows;
}

double micros_of(const std::function<void()>& step)
{
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Runs the two steps in turn and keeps the best time of each, so that load on the
// machine during the run touches both sides alike.
void compare(const char* name, const std::function<void()>& small, const std::function<void()>& large)
{
    double best_small = std::numeric_limits<double>::max(), best_large = best_small;
    for (int i = 0; i < 200; ++i) {
        best_small = std::min(best_small, micros_of(small));
        best_large = std::min(best_large, micros_of(large));
    }
    std::printf("%-22s %14.1f %18.1f %10.2f\n", name, best_small, best_large, best_large / best_small);
}

// Alternates between two moves so that every call does real work.
std::function<void()> toggling(PaginatedTableWidget& w, void (*forward)(PaginatedTableWidget&),
                               void (*back)(PaginatedTableWidget&))
{
    auto state = std::make_shared<bool>(true);
    return [&w, forward, back, state] {
        (*state ? forward : back)(w);
        *state = !*state;
    };
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const TableRows small_rows = make_rows(1000);
    PaginatedTableWidget small(headers);
    small.set_table_data(small_rows);

    const long before = resident_bytes();
    const TableRows large_rows = make_rows(1000000);
    const long rows_bytes = resident_bytes() - before;
    PaginatedTableWidget large(headers);
    large.set_table_data(large_rows);
    large.last_page();
    large.rows_per_page_combobox->setCurrentText("200");
    const long total_bytes = resident_bytes() - before;
    large.first_page();
    large.rows_per_page_combobox->setCurrentText("20");

    for (PaginatedTableWidget* w : {&small, &large})
        w->goto_page(3);

    std::printf("%-22s %14s %18s %10s\n", "operation (best, us)", "1,000 rows", "1,000,000 rows", "ratio");
    compare("set_table_data keep", [&] { small.set_table_data(small_rows, true); },
            [&] { large.set_table_data(large_rows, true); });
    const auto next = [](PaginatedTableWidget& w) { w.next_page(); };
    const auto prev = [](PaginatedTableWidget& w) { w.prev_page(); };
    compare("page move", toggling(small, next, prev), toggling(large, next, prev));
    const auto to50 = [](PaginatedTableWidget& w) { w.rows_per_page_combobox->setCurrentText("50"); };
    const auto to20 = [](PaginatedTableWidget& w) { w.rows_per_page_combobox->setCurrentText("20"); };
    compare("page size change", toggling(small, to50, to20), toggling(large, to50, to20));
    std::printf("time ratios must stay at most 1.2\n");
    std::printf("memory: rows %.1f MB, rows with widget %.1f MB, ratio %.3f (at most 1.2)\n",
                rows_bytes / 1048576.0, total_bytes / 1048576.0, double(total_bytes) / rows_bytes);
    return 0;
}
