/*
 * Builds the panel's widgets and owns the background package runs it starts. Runs are held through
 * QPointer, so a deleted run reads as null. The destructor first asks every live run to stop, then
 * waits for each in turn and deletes it.
 */
#include "catalog_panel.h"

#include "background_run.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

CatalogPanel::CatalogPanel() : QWidget(nullptr)
{
    setup_ui();
}

// Stopping all runs before waiting on any lets them wind down together. Otherwise each would only
// be asked to stop after the previous one had ended.
CatalogPanel::~CatalogPanel()
{
    for (const QPointer<BackgroundRun>& run : runs_)
        if (run)
            run->request_stop();
    for (const QPointer<BackgroundRun>& run : runs_) {
        if (!run)
            continue;
        run->wait();
        delete run.data();
    }
}

// Dropping null entries on each start keeps runs_ from growing with runs already deleted.
void CatalogPanel::_keep_run(BackgroundRun* run)
{
    runs_.erase(std::remove_if(runs_.begin(), runs_.end(), [](const QPointer<BackgroundRun>& r) { return r.isNull(); }),
                runs_.end());
    runs_.emplace_back(run);
}

// The list starts hidden behind the status label, with refresh disabled. This also keeps the
// context menu off until update_database_list shows managed databases.
void CatalogPanel::setup_ui()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* group = new QGroupBox(QStringLiteral("VELK数据库列表"));
    auto* group_layout = new QVBoxLayout(group);

    auto* button_row = new QHBoxLayout;
    refresh_btn = new QPushButton(QStringLiteral("刷新"));
    refresh_btn->setMaximumWidth(60);
    connect(refresh_btn, &QPushButton::clicked, this, &CatalogPanel::refresh_database_list);
    button_row->addWidget(refresh_btn);
    button_row->addStretch();
    count_label = new QLabel(QStringLiteral("0 个VELK数据库"));
    count_label->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    button_row->addWidget(count_label);
    group_layout->addLayout(button_row);

    database_list = new QListWidget;
    database_list->setAlternatingRowColors(true);
    database_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(database_list, &QListWidget::customContextMenuRequested, this, &CatalogPanel::show_context_menu);
    connect(database_list, &QListWidget::itemClicked, this, &CatalogPanel::on_database_clicked);
    group_layout->addWidget(database_list);

    status_label = new QLabel(QStringLiteral("请先连接数据库服务器"));
    status_label->setAlignment(Qt::AlignCenter);
    status_label->setStyleSheet(QStringLiteral("QLabel { color: #999; font-style: italic; padding: 20px; }"));
    group_layout->addWidget(status_label);

    outer->addWidget(group);

    database_list->setVisible(false);
    refresh_btn->setEnabled(false);
}
