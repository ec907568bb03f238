#include "plugin/zone_walls.h"

#include <algorithm>
#include <set>

namespace orbiq::plugin {

namespace {

constexpr int64_t kDay = 86400;
// Changes this far from a range are looked at: UnixFromWall looks a day to either side of a wall,
// and no offset reaches a day and a half.
constexpr int64_t kMargin = 4 * kDay;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int32_t wallOffset(const core::TimeZone& zone, int64_t wall) {
  return static_cast<int32_t>(wall - zone.UnixFromWall(wall));
}

// Start and end (exclusive; kUnboundedAbove for none) of piece i in milliseconds.
int64_t pieceStart(const std::vector<WallPiece>& pieces, size_t i) {
  return pieces[i].start == kUnboundedBelow ? kUnboundedBelow : pieces[i].start * 1000;
}
int64_t pieceEnd(const std::vector<WallPiece>& pieces, size_t i) {
  return i + 1 < pieces.size() ? pieces[i + 1].start * 1000 : kUnboundedAbove;
}

const std::vector<WallInterval> kEveryWall = {{kUnboundedBelow, kUnboundedAbove, true}};

// The walls whose instant is at or after fromMs: in each piece, those from fromMs plus its offset.
std::vector<WallInterval> wallsFrom(const core::TimeZone& zone, int64_t fromMs) {
  if (fromMs == kUnboundedBelow) return kEveryWall;
  const int64_t seconds = floorDiv(fromMs, 1000);
  const std::vector<WallPiece> pieces = WallPieces(zone, seconds, seconds);
  std::vector<WallInterval> out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const int64_t start = pieceStart(pieces, i), end = pieceEnd(pieces, i);
    const int64_t from = std::max(start, fromMs + int64_t{pieces[i].offset} * 1000);
    if (end == kUnboundedAbove) {
      out.push_back({from, kUnboundedAbove, true});
    } else if (from < end) {
      out.push_back({from, end, false});
    }
  }
  return out;
}

// The walls whose instant is at or before toMs: in each piece, those up to toMs plus its offset.
std::vector<WallInterval> wallsTo(const core::TimeZone& zone, int64_t toMs) {
  if (toMs == kUnboundedAbove) return kEveryWall;
  const int64_t seconds = floorDiv(toMs, 1000);
  const std::vector<WallPiece> pieces = WallPieces(zone, seconds, seconds);
  std::vector<WallInterval> out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const int64_t start = pieceStart(pieces, i), end = pieceEnd(pieces, i);
    const int64_t to = toMs + int64_t{pieces[i].offset} * 1000;
    if (to < end) {
      if (start <= to) out.push_back({start, to, true});
    } else {
      out.push_back({start, end, false});
    }
  }
  return out;
}

// Whether a ends before b does, an exclusive end before an inclusive one at the same wall.
bool endsFirst(const WallInterval& a, const WallInterval& b) {
  return a.to != b.to ? a.to < b.to : (!a.toInclusive && b.toInclusive);
}

std::vector<WallInterval> intersect(const std::vector<WallInterval>& a,
                                    const std::vector<WallInterval>& b) {
  std::vector<WallInterval> out;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const WallInterval& first = endsFirst(a[i], b[j]) ? a[i] : b[j];
    WallInterval both{std::max(a[i].from, b[j].from), first.to, first.toInclusive};
    if (a[i].to == b[j].to) both.toInclusive = a[i].toInclusive && b[j].toInclusive;
    if (both.from < both.to || (both.from == both.to && both.toInclusive)) {
      if (!out.empty() && !out.back().toInclusive && out.back().to == both.from) {
        out.back().to = both.to;
        out.back().toInclusive = both.toInclusive;
      } else {
        out.push_back(both);
      }
    }
    if (endsFirst(a[i], b[j])) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
}

}  // namespace

std::vector<WallPiece> WallPieces(const core::TimeZone& zone, int64_t fromSeconds,
                                  int64_t toSeconds) {
  const auto transitions = zone.Transitions(fromSeconds - kMargin, toSeconds + kMargin);
  std::set<int32_t> offsets = {zone.OffsetAt(fromSeconds - kMargin)};
  for (const auto& t : transitions) {
    offsets.insert(t.before);
    offsets.insert(t.after);
  }
  // How a wall is read changes only where a wall a day to either side, or one of the wall's
  // candidate instants, crosses a change of the offset.
  std::vector<int64_t> candidates;
  for (const auto& t : transitions) {
    candidates.push_back(t.at - kDay);
    candidates.push_back(t.at + kDay);
    for (int32_t offset : offsets) candidates.push_back(t.at + offset);
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  const int64_t before = candidates.empty() ? fromSeconds : candidates.front() - 1;
  std::vector<WallPiece> pieces = {{kUnboundedBelow, wallOffset(zone, before)}};
  for (int64_t wall : candidates) {
    const int32_t offset = wallOffset(zone, wall);
    if (offset != pieces.back().offset) pieces.push_back({wall, offset});
  }
  return pieces;
}

std::vector<WallInterval> WallsOfRange(const core::TimeZone& zone, int64_t fromMs, int64_t toMs) {
  if (fromMs != kUnboundedBelow && toMs != kUnboundedAbove && fromMs > toMs) return {};
  return intersect(wallsFrom(zone, fromMs), wallsTo(zone, toMs));
}

bool IsUTC(const core::TimeZone& zone) { return zone.IsFixed() && zone.OffsetAt(0) == 0; }

}  // namespace orbiq::plugin
