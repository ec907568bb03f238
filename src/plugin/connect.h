// Connect: opens the ODBC pool of one data source and waits a bounded time for a first
// connection. Keeps no state; safe to call concurrently for the same or different sources.
#pragma once

#include <memory>

#include "backend/plugin_context.h"
#include "core/error.h"
#include "plugin/datasource_settings.h"
#include "sqldb/connection_budget.h"
#include "sqldb/db.h"
#include "sqlengine/driver.h"

namespace orbiq::plugin {

// Reads the settings (their errors unchanged), then "invalid timeout" unless Timeout is a
// signed decimal integer n; opens a pool on the connection string (with the driver's default
// attributes, DriverDefaultAttributes, and the session's zone, SessionZoneAttributes) over an
// ODBC driver of the data source's own (its secrets and zone, odbc::ConnectionOptions) and pings
// it in the background under an n-second deadline. The pool comes back without error once the ping
// has finished, whatever its outcome; after n seconds without an outcome, with "connection timed
// out" (at once for n <= 0, without a ping). The ping then finishes on its own. Both parts of the
// result may be set: "connection timed out" comes together with the new pool. With a budget, the
// pool's connections count against it from the first one on (the ping then waits for a free place
// within the time-out).
sqlengine::ConnectResult Connect(const backend::DataSourceInstanceSettings& settings,
                                 std::shared_ptr<sqldb::ConnectionBudget> budget = nullptr);

}  // namespace orbiq::plugin
