// The attributes the plugin adds to a data source's connection string for the drivers it knows,
// so that they behave well under a dashboard's load without every user finding the right
// options. An attribute the settings name already (in any letter case, or by its short name) is
// left to them, and with a DSN the driver is not known here, so nothing is added. Pure
// functions.
#pragma once

#include <string>

#include "plugin/datasource_settings.h"

namespace orbiq::plugin {

// Every default attribute for the settings' driver, to be appended to the connection string;
// empty for drivers without defaults.
std::string DriverDefaultAttributes(const Settings& settings);

// Attributes that let the driver notice a database that stopped answering. psqlODBC (a Driver
// naming PostgreSQL or psqlodbc): TCP keepalives after 30 s of silence, every 10 s, three
// unanswered probes, and a 60 s limit for unacknowledged data (libpq's tcp_user_timeout), so a
// connection to a peer that vanished fails after about a minute instead of about two hours.
std::string SocketTimeoutAttributes(const Settings& settings);

// Attributes that let the driver hand over a large result in pieces instead of holding all of
// it. psqlODBC: a SELECT is read through a server-side cursor in slices of 10,000 rows
// (UseDeclareFetch=1, Fetch=10000); without it libpq holds the whole result as text. The SQLite
// ODBC driver streams in its step mode (StepAPI=1), but there it calls every computed column
// (count(*), sums, arithmetic, literals, functions) VARCHAR, so numbers and time series would
// arrive as text: it gets no attribute, and a data source may name StepAPI=1 itself. MariaDB
// Connector/ODBC 3.1.15 stores every result in the client whatever it is told: no attribute.
std::string ResultStreamingAttributes(const Settings& settings);

// Attributes that keep a statement run once to the round trips of running it directly.
// psqlODBC: no named server-side prepare (UseServerSidePrepare=0), which cost a Parse and a
// DEALLOCATE beside every execution of our prepared statements. (MariaDB needs no attribute:
// the ODBC layer runs its statements with SQLExecDirect.)
std::string RoundTripAttributes(const Settings& settings);

}  // namespace orbiq::plugin
