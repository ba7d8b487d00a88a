/*
 * Resolves a result column's type OID to a display name in up to three steps: a linear search of
 * the fixed TYPE_MAP table, then, only when a connection is given, one pg_type query for typname,
 * then a fallback text that carries the number. A failed catalogue query is caught and falls
 * through to the fallback.
 */
#include "type_mapper.h"

#include "driver_connection.h"

const std::vector<std::pair<Oid, std::string>> PostgreSQLTypeMapper::TYPE_MAP = {
    {23, "integer"},   {20, "bigint"},  {21, "smallint"}, {700, "real"}, {701, "double precision"},
    {1043, "varchar"}, {25, "text"},    {1082, "date"},   {1114, "timestamp"},
    {1184, "timestamptz"}, {16, "boolean"}, {114, "json"}, {3802, "jsonb"}, {1700, "numeric"},
    {17, "bytea"},     {3343, "ltree"}, {1042, "char"},   {1083, "time"}, {1266, "timetz"},
    {869, "inet"},     {650, "cidr"},   {829, "macaddr"}, {2950, "uuid"},
};

std::string PostgreSQLTypeMapper::get_type_name(Oid type_code, DriverConnection* connection)
{
    for (const auto& [oid, name] : TYPE_MAP) {
        if (oid == type_code)
            return name;
    }
    if (connection) {
        try {
            DriverConnection::Cursor cursor = connection->cursor();
            cursor.execute("SELECT typname FROM pg_type WHERE oid = $1",
                           {std::to_string(type_code)});
            // A name is taken only when a row came back, has a first cell and that cell is not SQL
            // NULL; an OID with no pg_type row gives no row and drops to the fallback.
            if (auto row = cursor.fetchone(); row && !row->empty() && (*row)[0])
                return *(*row)[0];
        } catch (const std::exception&) {
            // A failed lookup only costs the name.
        }
    }
    // For example, OID 99999 with no connection gives "unknown(99999)".
    return "unknown(" + std::to_string(type_code) + ")";
}
