#pragma once
// Shared by the package front-end tests: the fixture server's parameters, a
// panel that lists databases, and finding a run's progress window.
#include "catalog_panel.h"
#include "server_params.h"

#include <QTextEdit>

namespace front_fixture {

using test_support::server_params;

// The one window of type W that the panel made, or nullptr.
template <typename W>
W* window_of(CatalogPanel& panel)
{
    const QList<W*> found = panel.findChildren<W*>(QString(), Qt::FindDirectChildrenOnly);
    return found.size() == 1 ? found.front() : nullptr;
}

inline QStringList log_lines(const QTextEdit* detail)
{
    return detail->toPlainText().split('\n');
}

}  // namespace front_fixture
