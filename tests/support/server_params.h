#pragma once
// The fixture's server as the sign-on record that the deliverables take.
#include "conn_kit/records.h"
#include "test_server.h"

#include <string>

namespace test_support {

inline ConnectionParams server_params(const std::string& database = "postgres")
{
    const ServerParams s = server();
    ConnectionParams p;
    p.host = s.host;
    p.port = s.port;
    p.user = s.user;
    p.password = s.password;
    p.database = database;
    return p;
}

}  // namespace test_support
