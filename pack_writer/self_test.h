#pragma once
// The database the self-tests export: built-in settings, each overridable by
// an environment variable. The password is never set here: libpq takes it
// from PGPASSWORD or the password file (PGPASSFILE, ~/.pgpass).
#include <string>

namespace pack_writer {

struct SelfTestTarget {
    std::string host = "localhost";      // VELK_SELFTEST_HOST
    std::string port = "5432";           // VELK_SELFTEST_PORT
    std::string user = "postgres";       // VELK_SELFTEST_USER
    std::string dbname = "velk_default"; // VELK_SELFTEST_DBNAME
};

SelfTestTarget self_test_target();

}  // namespace pack_writer
