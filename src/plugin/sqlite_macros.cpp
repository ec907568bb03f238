// SQLite stores times as text: in its own form ("2024-03-01 23:30:00") or as ISO 8601, with or
// without an offset. A text without one is a wall time of the data source's zone; one with "Z" or
// "+01:00" is its own instant.
//
// The column itself is compared with a text range that holds both forms (a blank sorts before
// "T": the lower bound in the blank form and the upper in the "T" form followed by "~", which
// sorts after every ending such as ".5", "Z" or "+01:00"), so an index on it is used; julianday
// then compares exactly. In UTC both kinds compare as instants. In any other zone a text with an
// offset compares as its instant and one without as a wall of the zone, over the walls the
// range's instants have there (zone_walls.h); the text range then holds both the zone's walls
// and those of UTC, so a text with "Z" or with the zone's own offset is found through the index
// too. A text with any other offset is selected only where its written time falls within them.
#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "plugin/internal/macro_parts.h"

namespace orbiq::plugin::internal {

namespace {

using sqlengine::Query;

constexpr int kSqliteMaxYear = 9999;
const WallDomain kDomain = WallDomainOf(kSqliteMaxYear);

// A lower bound in SQLite's own form; at midnight the day alone, which sorts before its times.
std::string lowerText(int64_t ms) {
  if (ms % 86400000 == 0) return CivilMillis(ms, ' ').substr(0, 10);
  return CivilMillis(ms, ' ', false);
}
std::string upperText(int64_t ms) { return CivilMillis(ms, 'T', false) + "~"; }

// ---- in UTC -------------------------------------------------------------------------------

std::string utcFilter(const std::string& c, const Range& r) {
  return fmt::format(
      "({0} >= '{1}' AND {0} <= '{2}' AND julianday({0}) BETWEEN julianday('{3}') AND "
      "julianday('{4}'))",
      c, lowerText(r.from.UnixMilli()), upperText(r.to.UnixMilli()), Civil(r.from, ' '),
      Civil(r.to, ' '));
}

std::string utcFrom(const std::string& c, const Range& r) {
  return fmt::format("({0} >= '{1}' AND julianday({0}) >= julianday('{2}'))", c,
                     lowerText(r.from.UnixMilli()), Civil(r.from, ' '));
}

std::string utcTo(const std::string& c, const Range& r) {
  return fmt::format("({0} <= '{1}' AND julianday({0}) <= julianday('{2}'))", c,
                     upperText(r.to.UnixMilli()), Civil(r.to, ' '));
}

// ---- in another zone ----------------------------------------------------------------------

// Whether the text ends in "Z" or an offset "+HH:MM" / "-HH:MM" (a date alone ends "-MM-DD").
std::string hasOffset(const std::string& c) {
  return fmt::format(
      "(substr({0}, -1) IN ('Z', 'z') OR (substr({0}, -6, 1) IN ('+', '-') AND substr({0}, -3, "
      "1) = ':'))",
      c);
}

// julianday(c) within the interval; an open side is left out.
std::string julianWithin(const std::string& c, const WallInterval& w) {
  const bool lower = w.from != kUnboundedBelow, upper = w.to != kUnboundedAbove;
  if (lower && upper && w.toInclusive) {
    return fmt::format("julianday({}) BETWEEN julianday('{}') AND julianday('{}')", c,
                       CivilMillis(w.from, ' '), CivilMillis(w.to, ' '));
  }
  std::string lowerSql =
      lower ? fmt::format("julianday({}) >= julianday('{}')", c, CivilMillis(w.from, ' ')) : "";
  std::string upperSql = upper ? fmt::format("julianday({}) {} julianday('{}')", c,
                                             w.toInclusive ? "<=" : "<", CivilMillis(w.to, ' '))
                               : "";
  if (lower && upper) return "(" + lowerSql + " AND " + upperSql + ")";
  if (lower) return lowerSql;
  if (upper) return upperSql;
  return fmt::format("julianday({}) IS NOT NULL", c);
}

std::string julianWithinAny(const std::string& c, const std::vector<WallInterval>& walls) {
  if (walls.empty()) return "0";
  if (walls.size() == 1) return julianWithin(c, walls[0]);
  std::string out;
  for (const WallInterval& w : walls) {
    out += out.empty() ? "(" : " OR ";
    out += julianWithin(c, w);
  }
  return out + ")";
}

// The walls of the zone near an instant, written with any offset the zone has there: a text
// with the zone's own offset (such as the first pass of a repeated hour) lies among them too.
std::pair<int64_t, int64_t> zoneSpan(const core::TimeZone& zone, int64_t fromMs, int64_t toMs) {
  auto offsetsNear = [&](int64_t ms) {
    const int64_t seconds = ms / 1000;
    std::pair<int32_t, int32_t> minMax = {INT32_MAX, INT32_MIN};
    for (const WallPiece& p : WallPieces(zone, seconds, seconds)) {
      minMax = {std::min(minMax.first, p.offset), std::max(minMax.second, p.offset)};
    }
    return minMax;
  };
  const int64_t from =
      fromMs == kUnboundedBelow ? kUnboundedBelow : fromMs + offsetsNear(fromMs).first * 1000LL;
  const int64_t to =
      toMs == kUnboundedAbove ? kUnboundedAbove : toMs + offsetsNear(toMs).second * 1000LL;
  return {from, to};
}

// The text ranges that hold every candidate: the zone's walls and the range in UTC, one range
// where they overlap. Empty when no side is bounded.
std::string textRanges(const std::string& c, const core::TimeZone& zone, int64_t fromMs,
                       int64_t toMs) {
  std::vector<std::pair<int64_t, int64_t>> spans = {{fromMs, toMs}, zoneSpan(zone, fromMs, toMs)};
  std::sort(spans.begin(), spans.end());
  if (spans[1].first <= spans[0].second) {
    spans[0].second = std::max(spans[0].second, spans[1].second);
    spans.pop_back();
  }
  std::vector<std::string> terms;
  for (const auto& [from, to] : spans) {
    std::string term;
    if (from != kUnboundedBelow) term = fmt::format("{} >= '{}'", c, lowerText(from));
    if (to != kUnboundedAbove) {
      term += (term.empty() ? "" : " AND ") + fmt::format("{} <= '{}'", c, upperText(to));
    }
    if (term.empty()) return "";
    terms.push_back(std::move(term));
  }
  if (terms.size() == 1) return terms[0];
  return fmt::format("(({}) OR ({}))", terms[0], terms[1]);
}

std::string zoneCondition(const std::string& c, const core::TimeZone& zone, int64_t fromMs,
                          int64_t toMs) {
  const std::vector<WallInterval> walls = ZoneWalls(zone, fromMs, toMs, kDomain);
  const std::string ranges = textRanges(c, zone, fromMs, toMs);
  const std::string exact =
      fmt::format("CASE WHEN {} THEN {} ELSE {} END", hasOffset(c),
                  julianWithin(c, {fromMs, toMs, true}), julianWithinAny(c, walls));
  return "(" + (ranges.empty() ? "" : ranges + " AND ") + exact + ")";
}

// The instant of a text in Unix seconds: an offset of its own is applied by strftime; a wall is
// read with the zone's offset for it, from the pieces of the query's range.
std::string unixSeconds(const std::string& c, const core::TimeZone& zone, const Range& r) {
  const std::string seconds = fmt::format("CAST(strftime('%s', {}) AS INTEGER)", c);
  const Window window = BucketWindow(r);
  const std::vector<WallPiece> pieces = WallPieces(zone, window.from, window.to);
  std::string offset = fmt::format("CASE WHEN {} THEN 0", hasOffset(c));
  for (size_t i = 1; i < pieces.size(); ++i) {
    offset += fmt::format(" WHEN {} < {} THEN {}", seconds, pieces[i].start, pieces[i - 1].offset);
  }
  offset += fmt::format(" ELSE {} END", pieces.back().offset);
  return fmt::format("({} - {})", seconds, offset);
}

// ---- the macros ---------------------------------------------------------------------------

sqlengine::MacroFunc timeFilter(Zone zone) {
  return [zone](const Query& q, const Args& args) -> core::Result<std::string> {
    ORBIQ_RETURN_IF_ERROR(NeedArgs(args, 1));
    const Range r = ClampedRange(q, kSqliteMaxYear);
    if (IsUTC(*zone)) return utcFilter(args[0], r);
    return zoneCondition(args[0], *zone, r.from.UnixMilli(), r.to.UnixMilli());
  };
}

sqlengine::MacroFunc timeFrom(Zone zone) {
  return [zone](const Query& q, const Args& args) -> core::Result<std::string> {
    ORBIQ_RETURN_IF_ERROR(NeedArgs(args, 1));
    const Range r = ClampedRange(q, kSqliteMaxYear);
    if (IsUTC(*zone)) return utcFrom(args[0], r);
    return zoneCondition(args[0], *zone, r.from.UnixMilli(), kUnboundedAbove);
  };
}

sqlengine::MacroFunc timeTo(Zone zone) {
  return [zone](const Query& q, const Args& args) -> core::Result<std::string> {
    ORBIQ_RETURN_IF_ERROR(NeedArgs(args, 1));
    const Range r = ClampedRange(q, kSqliteMaxYear);
    if (IsUTC(*zone)) return utcTo(args[0], r);
    return zoneCondition(args[0], *zone, kUnboundedBelow, r.to.UnixMilli());
  };
}

core::Result<std::string> timeGroup(const Query&, const Args& args) {
  return TimeGroupWith(args, [](std::string_view unit, const std::string& c) {
    static constexpr std::pair<std::string_view, std::string_view> kFormats[] = {
        {"minute", "%M"}, {"hour", "%H"}, {"day", "%d"}, {"month", "%m"}, {"year", "%Y"}};
    std::string_view format;
    for (const auto& [u, f] : kFormats) {
      if (u == unit) format = f;
    }
    return fmt::format("CAST(strftime('{}', {}) AS INTEGER)", format, c);
  });
}

// The bucket as text that reads back as its instant: in UTC SQLite's own form; in any other
// zone ISO 8601 with "Z", since a text without an offset would be read in that zone.
sqlengine::MacroFunc timeBucket(Zone zone) {
  return [zone](const Query& q, const Args& args) -> core::Result<std::string> {
    ORBIQ_ASSIGN_OR_RETURN(int64_t n, BucketSeconds(q, args));
    const std::string& c = args[0];
    if (IsUTC(*zone)) {
      return fmt::format("datetime({}, 'unixepoch')",
                         FloorMultiple(fmt::format("CAST(strftime('%s', {}) AS INTEGER)", c), n));
    }
    const std::string seconds = unixSeconds(c, *zone, ClampedRange(q, kSqliteMaxYear));
    return fmt::format("strftime('%Y-%m-%dT%H:%M:%SZ', {}, 'unixepoch')",
                       FloorMultiple(seconds, n));
  };
}

core::Result<std::string> unixEpochBucket(const Query& q, const Args& args) {
  ORBIQ_ASSIGN_OR_RETURN(int64_t n, BucketSeconds(q, args));
  return FloorMultiple(fmt::format("CAST({} AS INTEGER)", args[0]), n);
}

}  // namespace

sqlengine::Macros SqliteMacros(const Zone& zone) {
  return {
      {"timeFilter", timeFilter(zone)}, {"timeFrom", timeFrom(zone)},
      {"timeTo", timeTo(zone)},         {"timeGroup", timeGroup},
      {"timeBucket", timeBucket(zone)}, {"unixEpochBucket", unixEpochBucket},
  };
}

}  // namespace orbiq::plugin::internal
