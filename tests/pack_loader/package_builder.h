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

// Packages of a few hundred KB that unfold a thousandfold: the sample file
// itself (300 MiB of zeros), or, nested, the 512 MiB time_stamp.npy inside a
// sample file that is itself deflated again. Each carries sound documents.
inline const std::string kBombSample = "tsdata/a_20250803_000000.npz";
inline std::string bomb_time_stamp_head() { return npy("<f8", "(67108864,)", ""); }
inline QByteArray bomb_package(bool nested, const std::string& metadata, const std::string& config) {
    const std::uint64_t mib = 1 << 20;
    Member sample = zeros_member(kBombSample, "", 300 * mib);
    if (nested)
        sample = {kBombSample, zip({zeros_member("time_stamp.npy", bomb_time_stamp_head(), 512 * mib),
                                    {"tag_id.npy", npy_i4({1})},
                                    {"value.npy", npy_f8({0.5})}})
                                   .toStdString()};
    return zip({{"export_metadata.json", metadata}, {"config/velk_config_export_1.json", config}, sample});
}

// A sample file whose time stamps declare a terabyte (2^37 rows) over a
// stream of one megabyte: more than any machine's bound, refused from the header.
inline QByteArray declared_bomb_package(const std::string& metadata, const std::string& config) {
    const std::string head = npy("<f8", "(137438953472,)", "");
    Member time_stamp = zeros_member("time_stamp.npy", head, 1 << 20);
    time_stamp.declared = head.size() + (std::uint64_t{1} << 40);
    const QByteArray npz = zip({time_stamp, {"tag_id.npy", npy_i4({1})}, {"value.npy", npy_f8({0.5})}}, true);
    return zip({{"export_metadata.json", metadata}, {"config/velk_config_export_1.json", config},
                {kBombSample, npz.toStdString()}});
}

}  // namespace fixtures
