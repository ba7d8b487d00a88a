#pragma once
// The import program's target database setting for a database of the test server.
#include "test_server.h"

#include <nlohmann/json.hpp>

#include <string>

namespace fixtures {

inline nlohmann::ordered_json import_target(const std::string& dbname) {
    const auto s = test_support::server();
    return {{"host", s.host}, {"port", s.port}, {"user", s.user}, {"dbname", dbname}};
}

}  // namespace fixtures
