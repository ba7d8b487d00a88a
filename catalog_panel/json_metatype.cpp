/*
 * Registers nlohmann::ordered_json once, through a function-local static, for queued signals.
 */
#include "json_metatype.h"

namespace catalog_panel {

void register_json_metatype()
{
    static const int id = qRegisterMetaType<nlohmann::ordered_json>("nlohmann::ordered_json");
    (void)id;
}

}  // namespace catalog_panel
