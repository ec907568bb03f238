// MySQL and MariaDB: DATETIME literals of the data source's zone. The plugin reads every time the
// server sends without a zone as a wall of that zone, so the macros compare and bucket walls of
// the zone themselves and need nothing from the session: no CONVERT_TZ, UNIX_TIMESTAMP or
// FROM_UNIXTIME, which would need the server's zone tables for a named zone. A DATETIME column
// compares as it is stored; a TIMESTAMP column compares as the session's walls, which the
// connection sets to the zone where the server knows it (session_zone.h). Literals of constants
// keep a range on the column's index usable.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "plugin/internal/macro_parts.h"

namespace orbiq::plugin::internal {

namespace {

using sqlengine::Query;

constexpr int kMysqlMaxYear = 9999;
const WallDomain kDomain = WallDomainOf(kMysqlMaxYear);
constexpr char kEpoch[] = "TIMESTAMP '1970-01-01 00:00:00'";
// Instants this far beyond the range are looked at for the bucket's offset, as for walls.
constexpr int64_t kMargin = 4 * 86400;

std::string literal(int64_t ms) { return "'" + CivilMillis(ms, ' ') + "'"; }

std::string within(const std::string& c, const WallInterval& w) {
  std::string out;
  if (w.from != kUnboundedBelow) out = fmt::format("{} >= {}", c, literal(w.from));
  if (w.to != kUnboundedAbove) {
    out += (out.empty() ? "" : " AND ") +
           fmt::format("{} {} {}", c, w.toInclusive ? "<=" : "<", literal(w.to));
  }
  return out.empty() ? fmt::format("{} IS NOT NULL", c) : out;
}

std::string withinAny(const std::string& c, const std::vector<WallInterval>& walls) {
  if (walls.empty()) return "1 = 0";
  if (walls.size() == 1) return within(c, walls[0]);
  std::string out;
  for (const WallInterval& w : walls) {
    out += out.empty() ? "((" : ") OR (";
    out += within(c, w);
  }
  return out + "))";
}

// A choice by a sorted list of bounds: values[i] for the i bounds at or below x, in one
// INTERVAL() search rather than a CASE that would repeat x.
std::string byBounds(const std::string& x, const std::vector<int64_t>& bounds,
                     const std::vector<int32_t>& values) {
  if (bounds.empty()) return std::to_string(values[0]);
  return fmt::format("CAST(ELT(INTERVAL({}, {}) + 1, {}) AS SIGNED)", x, fmt::join(bounds, ", "),
                     fmt::join(values, ", "));
}

// The bucket as the DATETIME of the zone whose instant starts it: the wall read with the zone's
// offset for it, floored to the interval in Unix time, and written with the offset at the
// bucket's start. Microseconds and whole-number arithmetic keep it exact.
std::string bucket(const std::string& c, const core::TimeZone& zone, const Range& r, int64_t n) {
  const Window window = BucketWindow(r);
  const std::string micros = fmt::format("TIMESTAMPDIFF(MICROSECOND, {}, {})", kEpoch, c);

  std::vector<int64_t> wallStarts;
  std::vector<int32_t> wallOffsets;
  for (const WallPiece& piece : WallPieces(zone, window.from, window.to)) {
    if (piece.start != kUnboundedBelow) wallStarts.push_back(piece.start * 1000000);
    wallOffsets.push_back(piece.offset);
  }
  const std::string wallOffset = byBounds(micros, wallStarts, wallOffsets);
  const std::string instantMicros =
      wallOffset == "0" ? micros : fmt::format("({} - {} * 1000000)", micros, wallOffset);
  const std::string start =
      fmt::format("({} DIV 1000000)", FloorMultiple(instantMicros, n * 1000000));

  std::vector<int64_t> changes;
  std::vector<int32_t> offsets = {zone.OffsetAt(window.from - kMargin)};
  for (const auto& t : zone.Transitions(window.from - kMargin, window.to + kMargin)) {
    changes.push_back(t.at);
    offsets.push_back(t.after);
  }
  const std::string offset = byBounds(start, changes, offsets);
  const std::string wall = offset == "0" ? start : fmt::format("{} + {}", start, offset);
  return fmt::format("DATE_ADD({}, INTERVAL {} SECOND)", kEpoch, wall);
}

sqlengine::MacroFunc timeFilter(Zone zone) {
  return [zone](const Query& q, const Args& args) -> core::Result<std::string> {
    ORBIQ_RETURN_IF_ERROR(NeedArgs(args, 1));
    const Range r = ClampedRange(q, kMysqlMaxYear);
    return withinAny(args[0], ZoneWalls(*zone, r.from.UnixMilli(), r.to.UnixMilli(), kDomain));
  };
}

sqlengine::MacroFunc timeFrom(Zone zone) {
  return [zone](const Query& q, const Args& args) -> core::Result<std::string> {
    ORBIQ_RETURN_IF_ERROR(NeedArgs(args, 1));
    const Range r = ClampedRange(q, kMysqlMaxYear);
    return withinAny(args[0], ZoneWalls(*zone, r.from.UnixMilli(), kUnboundedAbove, kDomain));
  };
}

sqlengine::MacroFunc timeTo(Zone zone) {
  return [zone](const Query& q, const Args& args) -> core::Result<std::string> {
    ORBIQ_RETURN_IF_ERROR(NeedArgs(args, 1));
    const Range r = ClampedRange(q, kMysqlMaxYear);
    return withinAny(args[0], ZoneWalls(*zone, kUnboundedBelow, r.to.UnixMilli(), kDomain));
  };
}

core::Result<std::string> timeGroup(const Query&, const Args& args) {
  return TimeGroupWith(args, [](std::string_view unit, const std::string& c) {
    return fmt::format("{}({})", unit == "day" ? "dayofmonth" : unit, c);
  });
}

sqlengine::MacroFunc timeBucket(Zone zone) {
  return [zone](const Query& q, const Args& args) -> core::Result<std::string> {
    ORBIQ_ASSIGN_OR_RETURN(int64_t n, BucketSeconds(q, args));
    return bucket(args[0], *zone, ClampedRange(q, kMysqlMaxYear), n);
  };
}

}  // namespace

sqlengine::Macros MysqlMacros(const Zone& zone) {
  return {
      {"timeFilter", timeFilter(zone)}, {"timeFrom", timeFrom(zone)},
      {"timeTo", timeTo(zone)},         {"timeGroup", timeGroup},
      {"timeBucket", timeBucket(zone)}, {"unixEpochBucket", FloorDivisionBucket},
  };
}

}  // namespace orbiq::plugin::internal
