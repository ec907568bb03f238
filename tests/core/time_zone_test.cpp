/*
 * Tests the lookup of zones by name, the offset at an instant, the way back from a wall time to an
 * instant, and the listing of offset changes. A small guard class points the C library at the same
 * zone, so that its answers can serve as an independent reference. Dates are chosen on both sides
 * of the point where a zone file's table ends and its footer rule takes over; that rule's parser
 * is also tested directly. The zone files of the system are needed for these tests.
 */
#include "core/time_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/internal/zone_rules.h"

namespace orbiq::core {
namespace {

// Falls back to UTC after recording the failure, so that a caller can dereference the result and
// the test runs on. The error is read only when the check has failed.
std::shared_ptr<const TimeZone> load(std::string_view name) {
  auto zone = TimeZone::Load(name);
  EXPECT_TRUE(zone.ok()) << name << ": " << zone.error().message();
  return zone.ok() ? *zone : TimeZone::UTC();
}

int64_t utc(int year, int month, int day, int hour = 0, int minute = 0) {
  return Time::FromUTC(year, month, day, hour, minute).UnixSeconds();
}

// Points TZ at a zone for the C library while it lives (the test binary runs one test at a time).
class LibcZone {
 public:
  // Copies the old value before setenv, which may invalidate what getenv returned. An object of
  // this class must not outlive another one made after it, or the zones are restored in the wrong
  // order.
  explicit LibcZone(const char* tz) : saved_(std::getenv("TZ") != nullptr) {
    if (saved_) restore_ = std::getenv("TZ");
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LibcZone() {
    if (saved_) {
      setenv("TZ", restore_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // Uses the zone that the constructor made current. tm_gmtoff counts seconds east of UTC, the
  // same sign as TimeZone::OffsetAt, so the two compare directly.
  int32_t OffsetAt(int64_t at) const {
    time_t t = static_cast<time_t>(at);
    struct tm tm {};
    localtime_r(&t, &tm);
    return static_cast<int32_t>(tm.tm_gmtoff);
  }

 private:
  bool saved_;
  std::string restore_;
};

TEST(TimeZone, LoadsTheNamesASettingMayGive) {
  // These are shared pointers, so equality means the very same object and not just equal rules.
  EXPECT_EQ(load(""), TimeZone::Local());
  EXPECT_EQ(load("UTC")->OffsetAt(0), 0);
  EXPECT_EQ(load("+02:00")->OffsetAt(0), 7200);
  EXPECT_EQ(load("-05:30")->OffsetAt(0), -19800);
  // The largest offset accepted here; +14:01 is refused in a test below.
  EXPECT_EQ(load("+14:00")->OffsetAt(0), 14 * 3600);
  EXPECT_EQ(load("-05:30")->Name(), "-05:30");
  EXPECT_TRUE(load("+02:00")->IsFixed());
  EXPECT_EQ(TimeZone::Fixed(-19800)->Name(), "-05:30");
  auto berlin = load("Europe/Berlin");
  EXPECT_EQ(berlin->Name(), "Europe/Berlin");
  EXPECT_FALSE(berlin->IsFixed());
  EXPECT_EQ(load("Europe/Berlin"), berlin);  // read once
  EXPECT_TRUE(load("Etc/GMT+5")->IsFixed());
  // The names under Etc have their sign reversed: GMT+5 lies five hours behind UTC.
  EXPECT_EQ(load("Etc/GMT+5")->OffsetAt(0), -5 * 3600);
}

TEST(TimeZone, TheProcessZoneAgreesWithLocalTime) {
  const int64_t now = Time::Now().UnixSeconds();
  // Half a year apart, the first two instants are likely to see both offsets of a zone with summer
  // time. 2090 lies beyond the table of a usual zone file.
  for (int64_t at : {now, now + 86400 * 180, int64_t{0}, utc(2090, 7, 1)}) {
    EXPECT_EQ(TimeZone::Local()->OffsetAt(at), LocalOffsetAt(at));
  }
}

TEST(TimeZone, RefusesEverythingElse) {
  // Offsets need a sign, two digits, a colon and minutes below 60. Names must match exactly and
  // must not lead out of the zone directory through a slash at the front or dots. zone.tab and
  // Europe do exist there, but one is a list and the other a directory.
  for (const char* name :
       {"utc ", "+2:00", "+02:60", "+14:01", "02:00", "+02", "Europe/Nowhere", "../../etc/passwd",
        "/etc/localtime", "Europe/../UTC", "Europe//Berlin", "./UTC", "zone.tab", "Europe/Berlin;",
        " UTC", "Europe/Berlin/", "Europe"}) {
    SCOPED_TRACE(name);
    auto zone = TimeZone::Load(name);
    ASSERT_FALSE(zone.ok());
    EXPECT_EQ(zone.error().message(), "invalid timezone");
    EXPECT_TRUE(Is(zone.error(), ErrorInvalidTimeZone));
  }
}

TEST(TimeZone, OffsetsAgreeWithTheCLibrary) {
  // Across the table of the zone file and, after 2037, its footer rule; both hemispheres.
  for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Kolkata",
                           "America/Sao_Paulo", "Pacific/Chatham"}) {
    SCOPED_TRACE(name);
    auto zone = load(name);
    const LibcZone libc(name);
    // A week and 3607 seconds per step moves the sample on by one weekday's hour and seven seconds
    // each time, so the samples spread over the hours of the day instead of hitting the same one.
    for (int64_t at = utc(1900, 1, 1); at < utc(2080, 1, 1); at += 86400 * 7 + 3607) {
      // Stops at the first difference, as one wrong rule would otherwise print thousands of lines.
      ASSERT_EQ(zone->OffsetAt(at), libc.OffsetAt(at)) << Time::FromUnix(at).FormatRFC3339();
    }
  }
}

TEST(TimeZone, WallTimesInGapsAndOverlaps) {
  struct Case {
    const char* zone;
    int year, month, day, hour, minute;
    const char* want;  // the instant in UTC
  };
  // In both kinds of doubtful time the standard offset decides. New York's missing 02:30 in March
  // is read at -05:00 and gives 07:30 UTC; Sydney's doubled 02:30 in April is read at +10:00 and
  // gives 16:30 UTC on the day before.
  const Case cases[] = {
      {"Europe/Berlin", 2024, 7, 1, 12, 0, "2024-07-01T10:00:00Z"},
      {"Europe/Berlin", 2024, 1, 1, 12, 0, "2024-01-01T11:00:00Z"},
      // Spring: 02:00-03:00 never happens; 02:30 is read as 01:30 standard time, 03:30 CEST.
      {"Europe/Berlin", 2024, 3, 31, 1, 59, "2024-03-31T00:59:00Z"},
      {"Europe/Berlin", 2024, 3, 31, 2, 30, "2024-03-31T01:30:00Z"},
      {"Europe/Berlin", 2024, 3, 31, 3, 0, "2024-03-31T01:00:00Z"},
      // Autumn: 02:00-03:00 happens twice; the later (standard) one is taken.
      {"Europe/Berlin", 2024, 10, 27, 1, 59, "2024-10-26T23:59:00Z"},
      {"Europe/Berlin", 2024, 10, 27, 2, 30, "2024-10-27T01:30:00Z"},
      {"Europe/Berlin", 2024, 10, 27, 3, 0, "2024-10-27T02:00:00Z"},
      {"America/New_York", 2024, 3, 10, 2, 30, "2024-03-10T07:30:00Z"},
      {"America/New_York", 2024, 11, 3, 1, 30, "2024-11-03T06:30:00Z"},
      // After the zone file's table: the footer rule.
      {"Europe/Berlin", 2100, 3, 28, 2, 30, "2100-03-28T01:30:00Z"},
      {"Australia/Sydney", 2024, 4, 7, 2, 30, "2024-04-06T16:30:00Z"},
      {"+05:30", 2024, 1, 1, 0, 0, "2023-12-31T18:30:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.want);
    Time t = load(c.zone)->FromCivil(c.year, c.month, c.day, c.hour, c.minute);
    EXPECT_EQ(t.UTC().FormatRFC3339(), c.want);
    // The offset belongs to the resulting instant, not to the reading. Berlin's missing 02:30 is
    // read at +01:00, but the time returned carries +02:00 and shows 03:30.
    EXPECT_EQ(t.OffsetSeconds(), load(c.zone)->OffsetAt(t.UnixSeconds()));
  }
}

TEST(TimeZone, WallTimesRoundTripOutsideOverlaps) {
  auto zone = load("Europe/Berlin");
  for (int64_t at = utc(2024, 1, 1); at < utc(2025, 1, 1); at += 1800) {
    // The instant 2024-10-27 00:30 UTC shows 02:30 in Berlin, and so does 01:30 UTC. The way back
    // picks the second, which is 3600 seconds later.
    const int64_t wall = at + zone->OffsetAt(at);
    const int64_t back = zone->UnixFromWall(wall);
    // In an overlap the earlier instant comes back as the later one.
    if (back != at) {
      EXPECT_EQ(back, at + 3600) << Time::FromUnix(at).FormatRFC3339();
    }
  }
}

TEST(TimeZone, TransitionsInARange) {
  using T = TimeZone::Transition;
  // A transition holds its instant, the offset before it and the offset after it.
  auto berlin = load("Europe/Berlin");
  EXPECT_EQ(
      berlin->Transitions(utc(2024, 1, 1), utc(2025, 1, 1)),
      (std::vector<T>{{utc(2024, 3, 31, 1), 3600, 7200}, {utc(2024, 10, 27, 1), 7200, 3600}}));
  EXPECT_EQ(
      berlin->Transitions(utc(2100, 1, 1), utc(2101, 1, 1)),
      (std::vector<T>{{utc(2100, 3, 28, 1), 3600, 7200}, {utc(2100, 10, 31, 1), 7200, 3600}}));
  // (from, to]: a change at `from` is not in, one at `to` is.
  EXPECT_EQ(berlin->Transitions(utc(2024, 3, 31, 1), utc(2024, 10, 27, 1)),
            (std::vector<T>{{utc(2024, 10, 27, 1), 7200, 3600}}));
  EXPECT_TRUE(berlin->Transitions(utc(2024, 6, 1), utc(2024, 7, 1)).empty());
  EXPECT_TRUE(load("+02:00")->Transitions(utc(2024, 1, 1), utc(2025, 1, 1)).empty());
  auto sydney = load("Australia/Sydney");
  // In the south summer time ends and begins again within one calendar year, so both changes are
  // in the range, in the reverse order of Berlin's.
  EXPECT_EQ(sydney->Transitions(utc(2040, 1, 1), utc(2041, 1, 1)).size(), 2u);
}

TEST(PosixRule, ParsesAndApplies) {
  // Offsets in these rules count west of UTC, so CET-1 means +3600. M3.5.0 is the last Sunday of
  // March.
  auto rule = internal::PosixRule::Parse("CET-1CEST,M3.5.0,M10.5.0/3");
  ASSERT_TRUE(rule.ok());
  EXPECT_EQ(rule->OffsetAt(utc(2050, 1, 15)), 3600);
  EXPECT_EQ(rule->OffsetAt(utc(2050, 7, 15)), 7200);
  // Angle brackets let a name contain signs and digits; the offset is what follows them, here 3:30
  // east, or 12600 seconds.
  auto quoted = internal::PosixRule::Parse("<+0330>-3:30");
  ASSERT_TRUE(quoted.ok());
  EXPECT_EQ(quoted->OffsetAt(0), 12600);
  auto julian = internal::PosixRule::Parse("XST5XDT,J60/2,J300/2");
  ASSERT_TRUE(julian.ok());
  EXPECT_EQ(julian->OffsetAt(utc(2024, 3, 1, 12)), -4 * 3600);  // J60 is March 1 in any year
  EXPECT_EQ(julian->OffsetAt(utc(2024, 2, 29, 12)), -5 * 3600);
  // Among the refused rules are a name of one letter, a name without an offset, month 13, a start
  // of summer time without its end, and text left over at the end.
  for (const char* bad : {"", "C-1", "CET", "CET-1CEST,M13.1.0,M1.1.0", "CET-1CEST,M3.5.0",
                          "CET-1CEST,M3.5.0,M10.5.0/3x", "1"}) {
    EXPECT_FALSE(internal::PosixRule::Parse(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace orbiq::core
