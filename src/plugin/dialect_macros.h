// The time macros of each SQL dialect, which the ODBC adapter lays over the engine's defaults:
// timeFilter, timeFrom and timeTo that compare the way the database stores times (and keep an
// index on the column usable), timeGroup in the database's own functions, and timeBucket,
// unixEpochFilter, unixEpochFrom, unixEpochTo and unixEpochBucket (the bucket macros read their
// arguments with sqlengine::ParseBucketArgs and write the same SQL whatever fill they name).
// Values without a zone of their own are taken in the data source's zone, as the plugin reads
// them. The generic dialect adds nothing. Pure functions; a table, once made, is immutable and safe
// to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "core/time_zone.h"
#include "plugin/dialect.h"
#include "sqlengine/driver.h"

namespace orbiq::plugin {

// The macros the dialect adds to (or puts in place of) the defaults, for values without a zone
// read in `zone`; empty for Generic.
sqlengine::Macros DialectMacros(Dialect dialect, std::shared_ptr<const core::TimeZone> zone);

}  // namespace orbiq::plugin
