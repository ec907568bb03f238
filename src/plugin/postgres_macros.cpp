// PostgreSQL: timestamptz literals. A timestamptz literal compares exactly with timestamptz and,
// through the cross-type operators of the btree family, with timestamp (taken in the session's
// TimeZone, which the connection sets to the data source's zone: session_zone.h), both with an
// index.
#include <fmt/format.h>

#include "plugin/internal/macro_parts.h"

namespace orbiq::plugin::internal {

namespace {

using sqlengine::Query;

constexpr int kPostgresMaxYear = 294276;

std::string literal(const core::Time& t) {
  return fmt::format("'{}Z'::timestamptz", Civil(t, 'T'));
}

core::Result<std::string> timeFilter(const Query& q, const Args& args) {
  ORBIQ_RETURN_IF_ERROR(NeedArgs(args, 1));
  const Range r = ClampedRange(q, kPostgresMaxYear);
  return fmt::format("{} >= {} AND {} <= {}", args[0], literal(r.from), args[0], literal(r.to));
}

core::Result<std::string> timeFrom(const Query& q, const Args& args) {
  ORBIQ_RETURN_IF_ERROR(NeedArgs(args, 1));
  return fmt::format("{} >= {}", args[0], literal(ClampedRange(q, kPostgresMaxYear).from));
}

core::Result<std::string> timeTo(const Query& q, const Args& args) {
  ORBIQ_RETURN_IF_ERROR(NeedArgs(args, 1));
  return fmt::format("{} <= {}", args[0], literal(ClampedRange(q, kPostgresMaxYear).to));
}

core::Result<std::string> timeGroup(const Query&, const Args& args) {
  return TimeGroupWith(args, [](std::string_view unit, const std::string& c) {
    return fmt::format("extract({} from {})", unit, c);
  });
}

// date_bin keeps the column's own type, and the origin's follows it: for timestamp the "+00" is
// dropped and the walls are binned. In UTC those are the instants; in any other zone the column
// is taken as timestamptz (a timestamp in the session's zone), so that buckets start at
// multiples of the interval from the Unix epoch in UTC.
sqlengine::MacroFunc timeBucket(Zone zone) {
  return [zone](const Query& q, const Args& args) -> core::Result<std::string> {
    ORBIQ_ASSIGN_OR_RETURN(int64_t n, BucketSeconds(q, args));
    const std::string column = IsUTC(*zone) ? args[0] : fmt::format("({})::timestamptz", args[0]);
    return fmt::format("date_bin('{} seconds', {}, '1970-01-01 00:00:00+00')", n, column);
  };
}

}  // namespace

sqlengine::Macros PostgresMacros(const Zone& zone) {
  return {
      {"timeFilter", timeFilter},
      {"timeFrom", timeFrom},
      {"timeTo", timeTo},
      {"timeGroup", timeGroup},
      {"timeBucket", timeBucket(zone)},
      {"unixEpochBucket", FloorDivisionBucket},
  };
}

}  // namespace orbiq::plugin::internal
