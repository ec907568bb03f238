// The wall-clock times of a zone, for SQL that compares values stored without a zone (text,
// DATETIME) as wall times while they are read in the data source's zone the way
// core::TimeZone::UnixFromWall reads them. The walls of an instant range are one interval, or a
// few near the range's ends where a gap lets two walls name the same instant. Pure functions;
// safe from any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "core/time_zone.h"

namespace orbiq::plugin {

// Milliseconds: walls since 1970-01-01 00:00:00 of the wall clock (as if it were UTC), instants
// since the Unix epoch.
inline constexpr int64_t kUnboundedBelow = std::numeric_limits<int64_t>::min();
inline constexpr int64_t kUnboundedAbove = std::numeric_limits<int64_t>::max();

// Walls from `from` (inclusive) to `to`; `to` is kUnboundedAbove for no end.
struct WallInterval {
  int64_t from;
  int64_t to;
  bool toInclusive;
  friend bool operator==(const WallInterval&, const WallInterval&) = default;
};

// From wall second `start` on (kUnboundedBelow for the first piece) up to the next piece's start,
// walls are read with `offset` seconds.
struct WallPiece {
  int64_t start;
  int32_t offset;
  friend bool operator==(const WallPiece&, const WallPiece&) = default;
};

// The pieces of the walls within two days of the instants [fromSeconds, toSeconds], in order and
// each with another offset than the one before; the first and the last reach beyond. The caller
// bounds the range: a zone with daylight saving has about two pieces a year.
std::vector<WallPiece> WallPieces(const core::TimeZone& zone, int64_t fromSeconds,
                                  int64_t toSeconds);

// The walls whose instant lies in [fromMs, toMs] (either end may be unbounded), in order, apart
// and merged where they touch. Empty when no wall reads as an instant of the range, as for an
// instant of the first pass of a repeated hour. Instants must lie within the years 1 to 9999.
std::vector<WallInterval> WallsOfRange(const core::TimeZone& zone, int64_t fromMs, int64_t toMs);

// Whether the zone is UTC at every instant.
bool IsUTC(const core::TimeZone& zone);

}  // namespace orbiq::plugin
