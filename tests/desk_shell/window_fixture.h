#pragma once
// What the main-window tests share: the server's parameters as a sign-on
// record, a window that is closed (stopping its loaders) when the test ends,
// and databases looked up on the server.
#include "desk_shell_window.h"
#include "pane_deck/table_data_loader.h"
#include "pane_deck/velk_multi_table_widget.h"
#include "server_params.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace desk_test {

// The test server's sign-on record; its database is "postgres".
using test_support::server_params;

struct WindowCloser {
    void operator()(DeskShellWindow* w) const
    {
        w->close();
        delete w;
    }
};
using WindowPtr = std::unique_ptr<DeskShellWindow, WindowCloser>;

inline WindowPtr make_window(const std::vector<std::string>& databases)
{
    return WindowPtr(new DeskShellWindow(server_params(), databases));
}

// True once no tab loader of the window runs; its results still need the
// event loop to arrive.
inline bool loads_done(const DeskShellWindow& window)
{
    for (const auto& entry : window.multi_table_widget->data_loaders())
        if (entry.second && entry.second->isRunning())
            return false;
    return true;
}

inline bool database_exists(const std::string& name)
{
    auto admin = test_support::open_connection("postgres");
    return !test_support::query(admin.get(), "SELECT 1 FROM pg_database WHERE datname = $1", {name}).empty();
}

// A name for a database that the test creates or never creates.
inline std::string unused_name(const std::string& label)
{
    static int counter = 0;
    return "velk_t_ds_" + label + "_" + std::to_string(QCoreApplication::applicationPid()) + "_" +
           std::to_string(++counter);
}

}  // namespace desk_test
