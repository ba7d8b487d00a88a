// Paging cost must not grow with the number of rows: times set_table_data with
// keep_page, a page move and a change of page size over 1,000 and 1,000,000 rows
// of ten short texts, and the memory the widget adds beyond the rows themselves;
// once with rows of cells, once with rows as a loader keeps them (COPY text).
#include "paginated_table_widget.h"

#include <QApplication>
#include <QComboBox>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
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

const Oid text_oid = 25;

// The text of row i's cell c, the same in both forms.
std::string cell_text(int i, int c)
{
    return "r" + std::to_string(i % 1000) + "c" + std::to_string(c);
}

TableData make_copy_rows(int count)
{
    base_kit::CopyOutRows rows;
    std::string line;
    for (int i = 0; i < count; ++i) {
        line.clear();
        for (int c = 0; c < 10; ++c)
            line += (c ? "\t" : "") + cell_text(i, c);
        line += '\n';
        rows.append(line.data(), line.size());
    }
    rows.finish();
    return TableData(std::move(rows), std::vector<Oid>(10, text_oid));
}

TableRows make_rows(int count)
{
    TableRows rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        TableRow row;
        row.reserve(10);
        for (int c = 0; c < 10; ++c)
            row.append(CellValue(QString::fromStdString(cell_text(i, c))));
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

// Runs every comparison over the two widgets, which hold the rows given.
void compare_all(const TableData& small_rows, const TableData& large_rows)
{
    PaginatedTableWidget small(headers);
    small.set_table_data(small_rows);
    PaginatedTableWidget large(headers);
    large.set_table_data(large_rows);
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
}

// The memory of 1,000,000 rows, and of them held by a widget that has shown its
// last page at 200 rows a page.
void measure_memory(const char* form, const std::function<TableData()>& make)
{
    const long before = resident_bytes();
    const TableData rows = make();
    const long rows_bytes = resident_bytes() - before;
    PaginatedTableWidget w(headers);
    w.set_table_data(rows);
    w.last_page();
    w.rows_per_page_combobox->setCurrentText("200");
    const long total_bytes = resident_bytes() - before;
    char text[40] = "";
    if (rows.text_bytes() > 0)
        std::snprintf(text, sizeof text, " (their text %.1f MB)", rows.text_bytes() / 1048576.0);
    std::printf("memory, %s: rows %.1f MB%s, rows with widget %.1f MB, ratio %.3f (at most 1.2)\n", form,
                rows_bytes / 1048576.0, text, total_bytes / 1048576.0, double(total_bytes) / rows_bytes);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // Memory first, while the process has not yet held and freed large rows (the
    // heap keeps freed cells resident, while the COPY text goes back at once).
    measure_memory("rows as COPY text", [] { return make_copy_rows(1000000); });
    measure_memory("rows of cells", [] { return TableData(make_rows(1000000)); });
    std::printf("rows of cells:\n");
    compare_all(make_rows(1000), make_rows(1000000));
    std::printf("rows as COPY text:\n");
    compare_all(make_copy_rows(1000), make_copy_rows(1000000));
    std::printf("time ratios must stay at most 1.2\n");
    return 0;
}
