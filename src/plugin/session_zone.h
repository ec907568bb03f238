// The connection-string attributes that set a database session's time zone to the data source's
// at connect, so that the server's own reading of zone-less times (timestamptz as sent,
// TIMESTAMP, date_bin, FROM_UNIXTIME) agrees with the plugin's. psqlODBC (a Driver naming
// PostgreSQL or psqlodbc) runs "SET TIME ZONE" through ConnSettings; MariaDB and MySQL
// Connector/ODBC (a Driver naming MariaDB or MySQL) run "SET time_zone" through INITSTMT, with the
// zone only where the server knows it (a named zone needs its zone tables, an offset must lie in
// its range), else leaving the server's default. Nothing is added for other drivers, for a DSN
// (its driver is not known here), for an attribute the settings name already (theirs holds), or
// for a process zone that has no name. Pure functions.
#pragma once

#include <string>

#include "plugin/datasource_settings.h"

namespace orbiq::plugin {

// The attributes to append to the connection string ("" for none), for settings.Zone.
std::string SessionZoneAttributes(const Settings& settings);

}  // namespace orbiq::plugin
