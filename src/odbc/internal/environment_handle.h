// The process's one ODBC environment: ODBC 3 behaviour, driver-manager connection pooling
// (one pool per driver) where odbcinst.ini switches it on. Created on first use and kept for the
// life of the process, because connections of pools still held elsewhere (a background ping) may
// outlive any owner. Safe for concurrent use: the driver manager serialises what it needs on the
// environment. Before main, while the process has one thread, PGCLIENTENCODING=UTF8 is set in the
// process environment unless it is set (see why in the definition).
#pragma once

#include <sql.h>

#include "core/result.h"

namespace orbiq::odbc {

// The environment handle, or the error that stopped its creation.
core::Result<SQLHENV> EnvironmentHandle();

// Whether the driver manager keeps disconnected connections in a pool of its own and hands them
// out again to a later connect with the same connection string (odbcinst.ini's [ODBC] Pooling,
// which unixODBC follows whatever SQL_ATTR_CONNECTION_POOLING says). Read once, as the
// environment is created.
bool DriverManagerPools();

}  // namespace orbiq::odbc
