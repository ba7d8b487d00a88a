#pragma once
// Export packages for the tests, assembled member by member.
#include "npz_fixtures.h"

#include "json_text.h"

#include <nlohmann/json.hpp>

#include <QTemporaryDir>

namespace fixtures {

using Json = nlohmann::ordered_json;

inline Json table(const Json& rows, const Json& row_count) {
    return {{"columns", Json::array()}, {"data", rows}, {"row_count", row_count}};
}

inline Json config_document(const Json& tables) {
    return {{"export_info", {{"database", "velk_test"}}}, {"tables", tables}};
}

inline Json four_tables(int units = 2, int metrics = 3, int sources = 1, int tags = 4) {
    const auto rows = [](int n) {
        Json r = Json::array();
        for (int i = 1; i <= n; ++i) r.push_back({{"id", i}});
        return r;
    };
    return {{"tags", table(rows(tags), tags)},
            {"metrics", table(rows(metrics), metrics)},
            {"units", table(rows(units), units)},
            {"sources", table(rows(sources), sources)}};
}

inline Json metadata_document(const Json& total_records) {
    return {{"export_info", {{"export_time", "2025-08-03T21:57:25"},
                             {"time_range", {{"start", "2025-08-01T00:00:00"}, {"end", "2025-08-02T00:00:00"}}}}},
            {"config_summary", {{"total_records", total_records}}},
            {"tsdata_summary", {{"total_rows", 6}}}};
}

inline std::string dumps(const Json& doc) {
    base_kit::JsonStyle style;
    style.indent = 2;
    return base_kit::json_dumps(doc, style);
}

// Writes bytes into a file of the folder and gives its path.
inline std::string save(const QTemporaryDir& dir, const std::string& name, const QByteArray& bytes) {
    const QString path = dir.filePath(QString::fromStdString(name));
    write_file(path, bytes);
    return path.toStdString();
}

}  // namespace fixtures
