/*
 * Turns a query's range, a column expression and a bucket width into the pieces of SQL text the
 * dialect macros are built from. In the MySQL filters a range passes through ClampedRange, then
 * ZoneWalls, and ends as literals from CivilMillis. Buckets take their width from BucketSeconds
 * and the span of offsets they write out from BucketWindow. Bad arguments come back as an error
 * before any SQL is formatted.
 */
#include "plugin/internal/macro_parts.h"

#include <fmt/format.h>

#include <algorithm>

#include "sqlengine/bucket_args.h"
#include "sqlengine/macros.h"

namespace orbiq::plugin::internal {

std::string TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

core::Error NeedArgs(const Args& args, size_t count) {
  if (args.size() == count) return {};
  return sqlengine::BadArgumentCount(fmt::format("{} argument{}", count, count == 1 ? "" : "s"),
                                     args.size());
}

core::Error NeedNoArgs(const Args& args) {
  if (args.size() == 1 && TrimSpace(args[0]).empty()) return {};
  return sqlengine::BadArgumentCount("0 arguments", args.size());
}

Range ClampedRange(const sqlengine::Query& q, int maxYear) {
  const core::Time lowest = core::Time::FromUTC(1, 1, 1);
  const core::Time highest = core::Time::FromUTC(maxYear, 12, 31, 23, 59, 59, 999000000);
  auto clamp = [&](core::Time t) {
    if (t.Before(lowest)) return lowest;
    if (t.After(highest)) return highest;
    return t.UTC();
  };
  return {clamp(q.TimeRange.From), clamp(q.TimeRange.To)};
}

std::string Civil(const core::Time& t, char separator, bool millis) {
  const core::Time::Civil c = t.UTC().ToCivil();
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}{}{:02d}:{:02d}:{:02d}", c.year, c.month,
                                c.day, separator, c.hour, c.minute, c.second);
  // Digits below the millisecond are cut, not rounded: 999,999,999 ns prints as .999 and cannot
  // carry into the next second.
  const int ms = c.nanos / 1000000;
  if (millis && ms != 0) out += fmt::format(".{:03d}", ms);
  return out;
}

std::string CivilMillis(int64_t ms, char separator, bool millis) {
  return Civil(core::Time::FromUnixMilli(ms), separator, millis);
}

WallDomain WallDomainOf(int maxYear) {
  return {core::Time::FromUTC(1, 1, 1).UnixMilli(),
          core::Time::FromUTC(maxYear, 12, 31, 23, 59, 59, 999000000).UnixMilli()};
}

std::vector<WallInterval> ZoneWalls(const core::TimeZone& zone, int64_t fromMs, int64_t toMs,
                                    const WallDomain& domain) {
  std::vector<WallInterval> out;
  for (WallInterval w : WallsOfRange(zone, fromMs, toMs)) {
    if (w.from != kUnboundedBelow) w.from = std::max(w.from, domain.min);
    if (w.to != kUnboundedAbove && w.to > domain.max) {
      // The domain's maximum is itself a storable value, so the shortened interval has to include
      // it; an exclusive end would lose rows at that last millisecond.
      w.to = domain.max;
      w.toInclusive = true;
    }
    // Clamping can leave from above to when the whole interval lies outside the domain. Equal ends
    // still hold one wall if the end is inclusive.
    const bool empty = w.from != kUnboundedBelow && w.to != kUnboundedAbove &&
                       (w.from > w.to || (w.from == w.to && !w.toInclusive));
    if (!empty) out.push_back(w);
  }
  return out;
}

core::Result<int64_t> BucketSeconds(const sqlengine::Query& q, const Args& args) {
  ORBIQ_ASSIGN_OR_RETURN(sqlengine::BucketArgs parsed, sqlengine::ParseBucketArgs(q, args));
  return parsed.IntervalSeconds;
}

// For x = -5 and n = 60, a truncating % gives -5, adding 60 gives 55, and -5 - 55 is -60; plain x
// - x % n would give 0.
std::string FloorMultiple(std::string_view x, int64_t n) {
  return fmt::format("({0} - (({0}) % {1} + {1}) % {1})", x, n);
}

core::Result<std::string> FloorDivisionBucket(const sqlengine::Query& q, const Args& args) {
  ORBIQ_ASSIGN_OR_RETURN(int64_t n, BucketSeconds(q, args));
  // The ".0" keeps integer columns from integer division, which could truncate toward zero before
  // floor sees the fraction.
  return fmt::format("floor({} / {}.0) * {}", args[0], n, n);
}

core::Result<std::string> TimeGroupWith(const Args& args,
                                        std::string (*part)(std::string_view unit,
                                                            const std::string& column)) {
  ORBIQ_RETURN_IF_ERROR(NeedArgs(args, 2));
  static constexpr std::string_view kUnits[] = {"minute", "hour", "day", "month", "year"};
  // Stays one past the end for an unknown unit, so the second loop writes nothing. "day" gives the
  // parts day, month and year.
  size_t first = std::size(kUnits);
  for (size_t i = 0; i < std::size(kUnits); ++i) {
    if (args[1] == kUnits[i]) first = i;
  }
  std::string out;
  for (size_t i = first; i < std::size(kUnits); ++i) {
    if (!out.empty()) out += ',';
    out += part(kUnits[i], args[0]);
  }
  return out;
}

Window BucketWindow(const Range& range) {
  constexpr int64_t kHundredYears = int64_t{100} * 366 * 86400;
  const int64_t to = range.to.UnixSeconds();
  // The inner min keeps from at or below to even for a reversed range; the outer max applies the
  // cap.
  return {std::max(std::min(range.from.UnixSeconds(), to), to - kHundredYears), to};
}

}  // namespace orbiq::plugin::internal
