// The ODBC connection string of a data source: "DSN=<dsn>;" or "Driver=<driver>;", then one
// "<Name>=<Value>;" per entry. A value that would end its attribute early (it contains ";") or
// that starts like a braced value is written in the standard braced form, "{...}" with every
// "}" doubled, unless it already is exactly one braced value; every other value is copied
// unchanged. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "plugin/settings.h"

namespace orbiq::plugin {

// The attribute value as written into a connection string.
std::string QuoteConnectionValue(std::string_view value);

std::string BuildConnectionString(const Settings& settings);

// Attributes that let the driver notice a database that stopped answering, for the drivers
// known to take them, to be appended to the connection string; empty for others. psqlODBC
// (a Driver naming PostgreSQL or psqlodbc): TCP keepalives after 30 s of silence, every 10 s,
// three unanswered probes, and a 60 s limit for unacknowledged data (libpq's tcp_user_timeout),
// so a connection to a peer that vanished fails after about a minute instead of about two
// hours. An attribute the settings name already (in any letter case, or by its short name) is
// left to them, and with a DSN the driver is not known here, so nothing is added.
std::string SocketTimeoutAttributes(const Settings& settings);

}  // namespace orbiq::plugin
