#pragma once
#include <QString>
#include <QStringList>

namespace catalog_panel {

// Put before the row text of the connected database.
inline QString connection_marker()
{
    return QString::fromUtf8("\xF0\x9F\x94\x97 ");  // U+1F517 LINK SYMBOL and a blank
}

// The database name of a row: its text without one leading marker.
inline QString strip_connection_marker(const QString& row_text)
{
    const QString marker = connection_marker();
    return row_text.startsWith(marker) ? row_text.mid(marker.size()) : row_text;
}

// The two names that are offered a reset and never a deletion.
inline bool is_protected_database(const QString& name)
{
    const QString lower = name.toLower();
    return lower == QLatin1String("velk_default") || lower == QLatin1String("velk_simulation");
}

// Names of managed databases begin with "velk" in any case.
inline bool is_managed_database(const QString& name)
{
    return name.toLower().startsWith(QLatin1String("velk"));
}

// A new database's name begins with "velk_" in any case.
inline bool has_managed_prefix(const QString& name)
{
    return name.toLower().startsWith(QLatin1String("velk_"));
}

// Whether a database of that exact name is among the row texts.
inline bool is_listed(const QStringList& row_texts, const QString& name)
{
    for (const QString& row : row_texts)
        if (strip_connection_marker(row) == name)
            return true;
    return false;
}

}  // namespace catalog_panel
