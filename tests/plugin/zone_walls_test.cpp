// The walls of a zone against the rule the plugin reads them by (core::TimeZone::UnixFromWall),
// checked wall by wall around changes of the offset in zones with daylight saving, a half-hour
// saving, a skipped day and no changes at all; and the gap and overlap cases the README names.
#include "plugin/zone_walls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/time.h"

namespace orbiq::plugin {
namespace {

std::shared_ptr<const core::TimeZone> zone(const std::string& name) {
  auto z = core::TimeZone::Load(name);
  EXPECT_TRUE(z.ok()) << name;
  return z.ok() ? *z : core::TimeZone::UTC();
}

int64_t utc(int y, int mo, int d, int h, int mi = 0, int s = 0) {
  return core::Time::FromUTC(y, mo, d, h, mi, s).UnixSeconds();
}

// Around each of these instants the zone's offset changes (or, for zones without changes, not).
struct Case {
  const char* zone;
  int64_t around;
};
const Case kCases[] = {
    {"Europe/Berlin", utc(2024, 3, 31, 1)},         // 02:00 CET -> 03:00 CEST
    {"Europe/Berlin", utc(2024, 10, 27, 1)},        // 03:00 CEST -> 02:00 CET
    {"Australia/Lord_Howe", utc(2024, 4, 6, 15)},   // half an hour back
    {"Pacific/Apia", utc(2011, 12, 30, 10)},        // 2011-12-30 skipped
    {"America/St_Johns", utc(2024, 11, 3, 4, 30)},  // -02:30 -> -03:30
    {"Asia/Kolkata", utc(2024, 6, 1, 0)},
    {"+05:30", utc(2024, 6, 1, 0)},
    {"UTC", utc(2024, 6, 1, 0)},
};

int32_t offsetOf(const std::vector<WallPiece>& pieces, int64_t wall) {
  int32_t offset = pieces.front().offset;
  for (const WallPiece& p : pieces) {
    if (p.start != kUnboundedBelow && p.start <= wall) offset = p.offset;
  }
  return offset;
}

TEST(WallPieces, ReadEveryWallAsTheZoneDoes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.zone);
    auto z = zone(c.zone);
    const std::vector<WallPiece> pieces = WallPieces(*z, c.around, c.around);
    for (size_t i = 1; i < pieces.size(); ++i) {
      EXPECT_LT(pieces[i - 1].start, pieces[i].start);
      EXPECT_NE(pieces[i - 1].offset, pieces[i].offset);
    }
    for (int64_t wall = c.around - 2 * 86400; wall <= c.around + 2 * 86400; wall += 60) {
      ASSERT_EQ(offsetOf(pieces, wall), wall - z->UnixFromWall(wall)) << "wall " << wall;
    }
    for (const WallPiece& p : pieces) {
      if (p.start == kUnboundedBelow) continue;
      for (int64_t wall : {p.start - 1, p.start}) {
        EXPECT_EQ(offsetOf(pieces, wall), wall - z->UnixFromWall(wall)) << "wall " << wall;
      }
    }
  }
  // Berlin's spring day: walls before 03:00 are read with CET (those of the skipped hour too).
  const int64_t spring = utc(2024, 3, 31, 1);
  EXPECT_EQ(WallPieces(*zone("Europe/Berlin"), spring, spring),
            (std::vector<WallPiece>{{kUnboundedBelow, 3600}, {spring + 7200, 7200}}));
  EXPECT_EQ(WallPieces(*core::TimeZone::UTC(), spring, spring),
            (std::vector<WallPiece>{{kUnboundedBelow, 0}}));
}

bool contains(const std::vector<WallInterval>& walls, int64_t ms) {
  for (const WallInterval& w : walls) {
    if (ms < w.from) continue;
    if (ms < w.to || (ms == w.to && w.toInclusive)) return true;
  }
  return false;
}

TEST(WallsOfRange, HoldExactlyTheWallsWhoseInstantIsInTheRange) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.zone);
    auto z = zone(c.zone);
    const int64_t t = c.around * 1000;
    std::vector<int64_t> ends = {kUnboundedBelow, kUnboundedAbove};
    for (int64_t d : {-7200, -3600, -1800, -1, 0, 1, 1800, 3600, 7200, 86400}) {
      ends.push_back(t + d * 1000);
    }
    for (int64_t from : ends) {
      for (int64_t to : ends) {
        if (from == kUnboundedAbove || to == kUnboundedBelow) continue;
        const std::vector<WallInterval> walls = WallsOfRange(*z, from, to);
        for (size_t i = 1; i < walls.size(); ++i) {
          ASSERT_TRUE(walls[i - 1].to < walls[i].from ||
                      (walls[i - 1].to == walls[i].from && walls[i - 1].toInclusive))
              << "apart and merged";
        }
        for (int64_t wall = c.around - 30 * 3600; wall <= c.around + 30 * 3600; wall += 60) {
          for (int64_t ms : {wall * 1000, wall * 1000 + 999}) {
            const int64_t instant = z->UnixFromWall(wall) * 1000 + ms - wall * 1000;
            const bool in = (from == kUnboundedBelow || instant >= from) &&
                            (to == kUnboundedAbove || instant <= to);
            ASSERT_EQ(contains(walls, ms), in)
                << "range " << from << " to " << to << ", wall " << ms;
          }
        }
      }
    }
  }
}

TEST(WallsOfRange, GapsAndOverlaps) {
  auto berlin = zone("Europe/Berlin");
  const auto ms = [](int y, int mo, int d, int h, int mi) { return utc(y, mo, d, h, mi) * 1000; };
  // 01:15 to 01:45 UTC on the spring day: 03:15 to 03:45 CEST, and the walls 02:15 to 02:45 of
  // the skipped hour, which read as the same instants.
  EXPECT_EQ(WallsOfRange(*berlin, ms(2024, 3, 31, 1, 15), ms(2024, 3, 31, 1, 45)),
            (std::vector<WallInterval>{{ms(2024, 3, 31, 2, 15), ms(2024, 3, 31, 2, 45), true},
                                       {ms(2024, 3, 31, 3, 15), ms(2024, 3, 31, 3, 45), true}}));
  // 00:10 to 00:50 UTC on the autumn day is the first 02:10 to 02:50, and a wall of the repeated
  // hour reads as its second pass: no wall is in the range.
  EXPECT_TRUE(WallsOfRange(*berlin, ms(2024, 10, 27, 0, 10), ms(2024, 10, 27, 0, 50)).empty());
  // 00:30 to 01:30 UTC: only its second half has walls, 02:00 to 02:30 CET.
  EXPECT_EQ(WallsOfRange(*berlin, ms(2024, 10, 27, 0, 30), ms(2024, 10, 27, 1, 30)),
            (std::vector<WallInterval>{{ms(2024, 10, 27, 2, 0), ms(2024, 10, 27, 2, 30), true}}));
  // A range across the change is one interval.
  EXPECT_EQ(WallsOfRange(*berlin, ms(2024, 10, 26, 22, 0), ms(2024, 10, 27, 2, 0)),
            (std::vector<WallInterval>{{ms(2024, 10, 27, 0, 0), ms(2024, 10, 27, 3, 0), true}}));
  EXPECT_TRUE(WallsOfRange(*berlin, ms(2024, 1, 2, 0, 0), ms(2024, 1, 1, 0, 0)).empty());
}

}  // namespace
}  // namespace orbiq::plugin
