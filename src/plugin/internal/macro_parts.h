// What the dialects' macros share: argument checks, the query's range held to a database's years,
// time literals, bucket widths and date-part lists; and each dialect's table, which binds its
// macros to the zone that values without one are read in. Pure functions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/result.h"
#include "core/time.h"
#include "core/time_zone.h"
#include "plugin/zone_walls.h"
#include "sqlengine/driver.h"
#include "sqlengine/query.h"

namespace orbiq::plugin::internal {

using Args = std::vector<std::string>;
using Zone = std::shared_ptr<const core::TimeZone>;

std::string TrimSpace(std::string_view s);

// ErrorBadArgumentCount unless there are `count` arguments.
core::Error NeedArgs(const Args& args, size_t count);
// A macro written without arguments ($__unixEpochFrom or $__unixEpochFrom()) has one empty
// argument.
core::Error NeedNoArgs(const Args& args);

// The range, held to the years a database's time types know so that its literals are valid SQL
// there; no stored value lies beyond them, so the rows are the same.
struct Range {
  core::Time from, to;
};
Range ClampedRange(const sqlengine::Query& q, int maxYear);

// "2024-03-01 23:00:00" (separator ' ') or "2024-03-01T23:00:00", with ".mmm" when the time has
// milliseconds and `millis`; in UTC.
std::string Civil(const core::Time& t, char separator, bool millis = true);
// The same for a wall (or instant) in milliseconds since 1970-01-01 00:00:00.
std::string CivilMillis(int64_t ms, char separator, bool millis = true);

// The walls a database can hold: 0001-01-01 00:00:00 to <maxYear>-12-31 23:59:59.999, in
// milliseconds as WallInterval counts them.
struct WallDomain {
  int64_t min, max;
};
WallDomain WallDomainOf(int maxYear);
// The walls of [fromMs, toMs] (kUnboundedBelow / kUnboundedAbove for an open side) read in
// `zone`, held to the domain; an open side stays open.
std::vector<WallInterval> ZoneWalls(const core::TimeZone& zone, int64_t fromMs, int64_t toMs,
                                    const WallDomain& domain);

// The bucket width of $__timeBucket / $__unixEpochBucket (column[, interval[, fill]]): the
// second argument, or the query's own interval (at least 1 s) when there is none. The fill is
// checked and left to the engine.
core::Result<int64_t> BucketSeconds(const sqlengine::Query& q, const Args& args);

// x floored to a multiple of n, for negative x too, in a dialect whose "%" truncates.
std::string FloorMultiple(std::string_view x, int64_t n);
// $__unixEpochBucket as floor(c / N.0) * N.
core::Result<std::string> FloorDivisionBucket(const sqlengine::Query& q, const Args& args);

// The date parts from the unit up to the year ("minute", "hour", "day", "month", "year"), each
// written by `part`; empty for an unknown unit, like the default macro.
core::Result<std::string> TimeGroupWith(const Args& args,
                                        std::string (*part)(std::string_view unit,
                                                            const std::string& column));

// The instants (seconds) whose offsets the bucket macros write out: the query's range, or its
// last hundred years, so that the SQL stays small for any range (rows before are read with the
// offset in force at its start).
struct Window {
  int64_t from, to;
};
Window BucketWindow(const Range& range);

// Each dialect's macros for values read in `zone`.
sqlengine::Macros SqliteMacros(const Zone& zone);
sqlengine::Macros PostgresMacros(const Zone& zone);
sqlengine::Macros MysqlMacros(const Zone& zone);
sqlengine::Macros SqlServerMacros();

}  // namespace orbiq::plugin::internal
