#pragma once
// Keyed records (progress events, summaries) travel through queued signals.
#include <QMetaType>
#include <nlohmann/json.hpp>

Q_DECLARE_METATYPE(nlohmann::ordered_json)

namespace catalog_panel {

// Registers the record type for queued connections; safe to call repeatedly.
void register_json_metatype();

}  // namespace catalog_panel
