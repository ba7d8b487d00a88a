/*
 * Declares the demonstration main window, which hosts one PaginatedTableWidget over generated rows
 * and reports its selection and page changes.
 */
#pragma once
// Demonstration window: one paginated table over generated rows.
#include "paginated_table_widget.h"

#include <QMainWindow>

class TestMainWindow : public QMainWindow {
    Q_OBJECT
public:
    TestMainWindow();

    void setup_ui();
    void generate_test_data();

    PaginatedTableWidget* table_widget = nullptr;

public slots:
    void on_row_selected(int row_index, const TableRow& row_data);
    void on_page_changed(int current_page, int total_pages);
};
