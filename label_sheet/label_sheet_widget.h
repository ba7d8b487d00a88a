#pragma once
// The tags table: a paginated table of public.tags with logical delete and
// restore of selected tags and an editor of one tag's JSON description.
#include "tag_description_edit_dialog.h"

#include "grid_pager/paginated_table_widget.h"

#include <nlohmann/json.hpp>

#include <QVector>

#include <memory>
#include <optional>

class QMenu;

using TagIds = QVector<qint64>;

// True for the texts that mark a tag deleted: "true", "1" or "yes", trimmed, any case.
bool is_deleted_text(const QString& text);

class LabelSheetWidget : public PaginatedTableWidget {
    Q_OBJECT
public:
    // Column positions of the rows the tags tab loads (its header list, in order).
    static constexpr int TAG_ID_COLUMN = 0;
    static constexpr int TAG_NAME_COLUMN = 1;
    static constexpr int DESCRIPTION_COLUMN = 2;
    static constexpr int IS_DELETED_COLUMN = 3;

    explicit LabelSheetWidget(QStringList headers, QWidget* parent = nullptr);

    // Leaves the base's context-menu set-up in force.
    void setup_context_menu() {}
    // Replaces the headers silently and shows the rows from page 1.
    void load_data(const TableData& data, const QStringList& headers_with_types,
                   const QStringList& original_headers = {});

    // The shared connection while connected, else a connection of its own made from
    // the connection parameters and closed after the operation, else nothing.
    ConnectionLease get_database_connection() override;

    // The tags menu for a request at a viewport position, or nullptr outside every cell.
    std::unique_ptr<QMenu> build_context_menu(const QPoint& position);

    void batch_logical_delete(const TagIds& tag_ids);
    void batch_logical_restore(const TagIds& tag_ids);
    // operation is "delete" or "restore"; returns the rows the statement changed.
    long long execute_tags_operation(const QString& operation, const TagIds& tag_ids);

    void edit_tag_description(qint64 tag_id, const QString& tag_name,
                              const DescriptionSource& current_description = {});
    // Writes the description (an object); nullopt is refused. Without connection
    // parameters the save is only printed and 1 is returned.
    long long update_tag_description(qint64 tag_id,
                                     const std::optional<nlohmann::ordered_json>& new_description);

signals:
    void refresh_requested();
    void tags_operation_requested(const QString& operation, const TagIds& tag_ids);
    void tag_description_updated(qint64 tag_id, const nlohmann::ordered_json& description);

public slots:
    void show_context_menu(const QPoint& position) override;
    void refresh_data();
    void handle_tags_operation(const QString& operation, const TagIds& tag_ids);
    void handle_description_update(qint64 tag_id, const nlohmann::ordered_json& description);

private:
    void run_batch(bool deleting, const TagIds& tag_ids);
    bool has_connection_params() const;
};
