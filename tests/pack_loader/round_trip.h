#pragma once
// Export and import through the engines and the import program, against the
// test server.
#include "console_capture.h"
#include "pack_writer/pack_writer.h"
#include "test_server.h"

#include "base_kit/date_time.h"

#include <nlohmann/json.hpp>

#include <string>

namespace fixtures {

// The import program's target database setting for a database of the test server.
inline nlohmann::ordered_json import_target(const std::string& dbname) {
    const auto s = test_support::server();
    return {{"host", s.host}, {"port", s.port}, {"user", s.user}, {"dbname", dbname}};
}

// The export's summary of the samples in [from, to) (Unix seconds), written
// quietly into folder under the name.
inline nlohmann::ordered_json export_window(PGconn* conn, long long from, long long to, const std::string& folder,
                                            const std::string& name) {
    ConsoleCapture quiet;
    return pack_writer::export_velk_optimized(conn, base_kit::DateTime::from_micros(from * 1000000, 0),
                                              base_kit::DateTime::from_micros(to * 1000000, 0), folder, name);
}

}  // namespace fixtures
