#include "conn_kit_info.h"

#include "postgresql_connection.h"

namespace conn_kit {

const char* const DESCRIPTION = "PostgreSQL数据库工具模块";
const char* const VERSION = VELK_VERSION;

}  // namespace conn_kit

namespace {

// Queued signals between loader threads and the interface carry these.
const bool metatypes_registered = [] {
    qRegisterMetaType<ConnectionParams>();
    qRegisterMetaType<QueryResult>();
    qRegisterMetaType<std::shared_ptr<PostgreSQLConnection>>();
    return true;
}();

}  // namespace
