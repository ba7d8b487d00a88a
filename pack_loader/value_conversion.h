#pragma once
// Conversion of one document value to the kind a column of the given
// PostgreSQL type name holds (whole number, double, truth value, text or
// none). Unconvertible values give none; an infinite float for a whole-number
// type throws base_kit::ValueError.
#include <nlohmann/json.hpp>

namespace pack_loader {

nlohmann::ordered_json convert_value_by_type(const nlohmann::ordered_json& value,
                                             const nlohmann::ordered_json& column_type);

}  // namespace pack_loader
