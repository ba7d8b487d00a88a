#pragma once
// The library's description and version texts.

namespace conn_kit {

extern const char* const DESCRIPTION;  // "PostgreSQL数据库工具模块"
extern const char* const VERSION;      // the system's version

}  // namespace conn_kit
