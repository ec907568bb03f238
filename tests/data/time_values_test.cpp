/*
 * Checks TimeValueReader, which turns text, floating-point numbers and integers into times, or
 * into nullopt when they are none. A reader is built over a zone, which supplies the offset for
 * date texts that carry none; numbers are epoch values and do not depend on it. Tables of accepted
 * and refused inputs pin down the formats, the switch from seconds to milliseconds at a magnitude
 * of 1e11 and the limits of the years 1 to 9999. The last test compares a year of wall times with
 * the zone's own arithmetic.
 */
#include "data/time_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

// A namespace of its own: the test sources are compiled in batches that share one.
namespace orbiq::data::time_values_test {
namespace {

using core::Time;

// ASSERT macros need a function returning void, so a failed load is recorded with EXPECT and UTC
// is returned instead. Callers can then dereference the result, and their Berlin cases fail on the
// values rather than crash.
std::shared_ptr<const core::TimeZone> berlin() {
  auto zone = core::TimeZone::Load("Europe/Berlin");
  EXPECT_TRUE(zone.ok());
  return zone.ok() ? *zone : core::TimeZone::UTC();
}

// An instant given in UTC, expressed at `offset`.
Time at(int year, int month, int day, int hour, int minute, int second, int64_t nanos,
        int32_t offset) {
  // In changes only the offset the time is expressed at, not the instant: 09:30 UTC with 3600 is
  // what a Berlin clock shows as 10:30 in January.
  return Time::FromUTC(year, month, day, hour, minute, second, nanos).In(offset);
}

// Seconds east of UTC: Berlin's winter and summer offsets.
constexpr int32_t kCET = 3600, kCEST = 7200;

// Expected values are written as UTC instants plus the offset the reader should attach: the zone's
// for bare wall times, the text's own where it has one. Digits past the nanosecond are cut, not
// rounded, so 0.000000001999 gives 1 nanosecond. Nanoseconds count forward from the second, so
// -1.5 is second -2 plus 500000000. The unit changes exactly at 1e11: 99999999999 is taken as
// seconds, while 100000000000 is milliseconds and gives second 100000000.
TEST(TimeValueReaderTest, Text) {
  struct Case {
    const char* text;
    Time want;
  };
  const Case cases[] = {
      // SQLite's forms, wall times of Berlin.
      {"2024-01-15 10:30:00", at(2024, 1, 15, 9, 30, 0, 0, kCET)},
      {"2024-07-15 10:30:00", at(2024, 7, 15, 8, 30, 0, 0, kCEST)},
      {"2024-01-15 10:30:00.123", at(2024, 1, 15, 9, 30, 0, 123000000, kCET)},
      {"2024-01-15 10:30", at(2024, 1, 15, 9, 30, 0, 0, kCET)},
      {"2024-01-15", at(2024, 1, 14, 23, 0, 0, 0, kCET)},
      {"2024-02-29", at(2024, 2, 28, 23, 0, 0, 0, kCET)},
      // Padding of CHAR columns.
      {"  2024-01-15 10:30:00\t ", at(2024, 1, 15, 9, 30, 0, 0, kCET)},
      // Daylight saving: 02:30 of the spring day does not exist and lands an hour on; 02:30 of
      // the autumn day happens twice and is the later one.
      {"2024-03-31 02:30:00", at(2024, 3, 31, 1, 30, 0, 0, kCEST)},
      {"2024-10-27 02:30:00", at(2024, 10, 27, 1, 30, 0, 0, kCET)},
      {"2024-10-27 01:59:59", at(2024, 10, 26, 23, 59, 59, 0, kCEST)},
      // ISO 8601 with T, Z, fractions and offsets.
      {"2024-01-15T10:30:00", at(2024, 1, 15, 9, 30, 0, 0, kCET)},
      {"2024-01-15T10:30:00Z", at(2024, 1, 15, 10, 30, 0, 0, 0)},
      {"2024-01-15t10:30:00z", at(2024, 1, 15, 10, 30, 0, 0, 0)},
      {"2024-01-15T10:30Z", at(2024, 1, 15, 10, 30, 0, 0, 0)},
      {"2024-01-15T10:30:00.5Z", at(2024, 1, 15, 10, 30, 0, 500000000, 0)},
      {"2024-01-15T10:30:00.123456789987Z", at(2024, 1, 15, 10, 30, 0, 123456789, 0)},
      {"2024-01-15T10:30:00+05:30", at(2024, 1, 15, 5, 0, 0, 0, 19800)},
      {"2024-01-15T10:30:00.25-08:00", at(2024, 1, 15, 18, 30, 0, 250000000, -28800)},
      {"2024-01-15 10:30:00+00", at(2024, 1, 15, 10, 30, 0, 0, 0)},  // PostgreSQL's form
      {"2024-01-15 10:30:00-0130", at(2024, 1, 15, 12, 0, 0, 0, -5400)},
      {"1890-01-01 00:00:00+00:53:28", at(1889, 12, 31, 23, 6, 32, 0, 3208)},
      // The calendar at its edges.
      {"0001-01-01T00:00:00Z", Time::FromUnix(Time::kZeroSeconds)},
      {"9999-12-31T23:59:59Z", at(9999, 12, 31, 23, 59, 59, 0, 0)},
      {"2000-02-29T12:00:00Z", at(2000, 2, 29, 12, 0, 0, 0, 0)},
      {"1900-03-01T00:00:00Z", at(1900, 3, 1, 0, 0, 0, 0, 0)},
      {"1969-12-31T23:59:59.999Z", Time::FromUnix(-1, 999000000)},
      // Numbers: epoch seconds, from 1e11 on milliseconds, read exactly.
      {"1700000000", Time::FromUnix(1700000000)},
      {"1700000000.123", Time::FromUnix(1700000000, 123000000)},
      {"+1700000000.5", Time::FromUnix(1700000000, 500000000)},
      {"1.7e9", Time::FromUnix(1700000000)},
      {"17E8", Time::FromUnix(1700000000)},
      {"0", Time::FromUnix(0)},
      {"-86400", Time::FromUnix(-86400)},
      {"-1.5", Time::FromUnix(-2, 500000000)},
      {".5", Time::FromUnix(0, 500000000)},
      {"0.000000001999", Time::FromUnix(0, 1)},
      {"99999999999", Time::FromUnix(99999999999)},
      {"99999999999.999", Time::FromUnix(99999999999, 999000000)},
      {"100000000000", Time::FromUnix(100000000)},
      {"1e11", Time::FromUnix(100000000)},
      {"1700000000123", Time::FromUnixMilli(1700000000123)},
      {"1700000000123.456789", Time::FromUnix(1700000000, 123456789)},
      {"-100000000000", Time::FromUnix(-100000000)},
      {"-62135596800", Time::FromUnix(Time::kZeroSeconds)},       // 0001-01-01, in seconds
      {"253402300799999", Time::FromUnixMilli(253402300799999)},  // 9999-12-31T23:59:59.999Z
      {"-62135596800000", Time::FromUnix(Time::kZeroSeconds)},    // 0001-01-01
  };
  auto zone = berlin();
  // One reader serves all the texts, so whatever it remembers from one day must not leak into the
  // next case, which may lie in another season or century.
  TimeValueReader reader(*zone);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Time> got = reader.FromText(c.text);
    // Fatal because the next line dereferences the result; the first text that cannot be read
    // therefore ends the test.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want) << got->String() << " != " << c.want.String();
  }
}

// A text must match in full: a valid date followed by a stray "T", a lone hour or a zone name is
// refused, not read up to that point. Clock fields are not carried over, so 24:00:00 and second 60
// fail. The upper year limit shows only in milliseconds, since any number of seconds that large is
// already past 1e11; the lower one shows in both units, with -62135596801 one second and
// -62135596800001 one millisecond too early. The closing check passes a length of 11 so that the
// NUL after the ten date characters is part of the text.
TEST(TimeValueReaderTest, TextThatIsNotATime) {
  const char* cases[] = {
      "",
      " ",
      "abc",
      "soon",
      "now()",
      "12:30:00",
      "2024/01/15",
      "2024-1-5",
      "2024-01-15T",
      "x2024-01-15",
      "2024-01-15 10",
      "2024-01-15 10:3",
      "2024-01-15 10:30:",
      "2024-01-15 10:30:00.",
      "2024-01-15 10:30:00 UTC",
      "2024-01-15 10:30:00+5",
      "2024-01-15 10:30:00+24:00",
      "2024-01-15 10:30:00+05:60",
      "2024-01-15 10:30:00+05:30:",
      "2024-01-15 10:30:00+0530:00",
      "2024-01-15 10:30:00Z+01:00",
      "2024-01-15 10:30:00ZZ",
      // Impossible fields.
      "0000-01-01",
      "2023-02-29",
      "2024-13-01",
      "2024-00-10",
      "2024-04-31",
      "2024-01-00",
      "2024-01-15 24:00:00",
      "2024-01-15 10:60:00",
      "2024-01-15 10:30:60",
      // Numbers that are not, or are out of the years 1 to 9999.
      "1e",
      "1e+",
      "1.2.3",
      "--1",
      "+",
      "-",
      ".",
      "0x10",
      "1_000",
      "NaN",
      "inf",
      "1 2",
      "253402300800000",
      "-62135596800001",
      "-62135596801",
      "1e16",
      "1e99999",
      "123456789012345678901234",
  };
  auto zone = berlin();
  TimeValueReader reader(*zone);
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    std::optional<Time> got = reader.FromText(text);
    // The message is evaluated only when the expectation fails, which is when got holds a value,
    // so the dereference is valid there.
    EXPECT_FALSE(got.has_value()) << got->String();
  }
  // The NUL byte is no blank.
  EXPECT_FALSE(reader.FromText(std::string_view("2024-01-15\0", 11)).has_value());
}

// The numeric entry points must follow the same rules as text: the switch at 1e11 in both
// directions of the sign, and the same year limits. A negative fraction counts forward from the
// second below, so -0.25 is second -1 plus 750000000 nanoseconds.
TEST(TimeValueReaderTest, Numbers) {
  auto zone = berlin();
  TimeValueReader reader(*zone);
  struct Case {
    const char* name;
    // Both sides are optional, so a refused number is compared as nullopt against nullopt and
    // needs no separate table.
    std::optional<Time> got, want;
  };
  // The reader is called while this table is being built, before the loop sets its trace; the loop
  // only compares. The integer extremes are here because the smallest int64 has no positive
  // counterpart and the largest uint64 does not fit an int64.
  const Case cases[] = {
      {"double seconds", reader.FromNumber(1700000000.0), Time::FromUnix(1700000000)},
      // The decimal as written, not its nearest binary fraction (.12299990654...).
      {"double fraction", reader.FromNumber(1700000000.123), Time::FromUnix(1700000000, 123000000)},
      {"double millis", reader.FromNumber(1700000000123.0), Time::FromUnixMilli(1700000000123)},
      {"double millis fraction", reader.FromNumber(1700000000123.5),
       Time::FromUnix(1700000000, 123500000)},
      {"double negative", reader.FromNumber(-0.25), Time::FromUnix(-1, 750000000)},
      {"double below 1e11", reader.FromNumber(99999999999.0), Time::FromUnix(99999999999)},
      {"double at 1e11", reader.FromNumber(1e11), Time::FromUnix(100000000)},
      {"float", reader.FromNumber(1.5f), Time::FromUnix(1, 500000000)},
      {"float whole", reader.FromNumber(16777216.0f), Time::FromUnix(16777216)},
      {"int64", reader.FromInteger(1700000000), Time::FromUnix(1700000000)},
      {"int64 below 1e11", reader.FromInteger(99999999999), Time::FromUnix(99999999999)},
      {"int64 at 1e11", reader.FromInteger(100000000000), Time::FromUnix(100000000)},
      {"int64 at -1e11", reader.FromInteger(-100000000000), Time::FromUnix(-100000000)},
      {"int64 negative seconds", reader.FromInteger(-86400), Time::FromUnix(-86400)},
      {"int64 last millisecond", reader.FromInteger(253402300799999),
       Time::FromUnixMilli(253402300799999)},
      {"uint64", reader.FromUnsigned(1700000000), Time::FromUnix(1700000000)},
      // Out of the years 1 to 9999, or no number at all.
      {"int64 past 9999", reader.FromInteger(253402300800000), std::nullopt},
      {"int64 before 1", reader.FromInteger(-62135596800001), std::nullopt},
      {"int64 max", reader.FromInteger(std::numeric_limits<int64_t>::max()), std::nullopt},
      {"int64 min", reader.FromInteger(std::numeric_limits<int64_t>::min()), std::nullopt},
      {"uint64 max", reader.FromUnsigned(std::numeric_limits<uint64_t>::max()), std::nullopt},
      {"double huge", reader.FromNumber(1e300), std::nullopt},
      {"double NaN", reader.FromNumber(std::nan("")), std::nullopt},
      {"double infinity", reader.FromNumber(std::numeric_limits<double>::infinity()), std::nullopt},
      {"float NaN", reader.FromNumber(std::numeric_limits<float>::quiet_NaN()), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want) << (c.got ? c.got->String() : "nullopt");
  }
}

// The offsets the reader caches per day agree with the zone wherever they apply: every hour of
// a year that holds both changes, in a zone with daylight saving and in fixed ones.
TEST(TimeValueReaderTest, WallTimesAgreeWithTheZone) {
  auto named = berlin();
  // A zone named by its offset, 19800 seconds all year, so its days hold no change.
  auto fixed = core::TimeZone::Load("+05:30");
  ASSERT_TRUE(fixed.ok());
  for (const core::TimeZone* zone : {named.get(), fixed->get(), core::TimeZone::UTC().get()}) {
    SCOPED_TRACE(zone->Name());
    // Kept for the whole year of one zone, so days with and without a change pass through the same
    // cache in sequence. A new reader per text would never use a remembered offset.
    TimeValueReader reader(*zone);
    // 2024 is a leap year, hence 366 days. Reading at half past each hour includes 02:30 on both
    // change days, the skipped one in March and the repeated one in October.
    for (int hour = 0; hour < 366 * 24; ++hour) {
      // Built with FromUTC only to count wall-clock fields; it is not the instant meant. The hour
      // runs far past 23 and is carried into the date, so hour 25 is 01:30 on January 2.
      const Time wall = Time::FromUTC(2024, 1, 1, hour, 30);
      const Time::Civil c = wall.ToCivil();
      char text[32];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00", c.year, c.month, c.day,
                    c.hour, c.minute);
      // The expected instant comes from the zone directly, without the reader. UnixFromWall takes
      // the wall clock counted as if it were UTC: for 12:30 on a July day in Berlin it yields
      // 10:30 UTC, and OffsetAt for that instant gives 7200.
      const int64_t unix = zone->UnixFromWall(wall.UnixSeconds());
      const std::optional<Time> got = reader.FromText(text);
      // Fatal checks stop at the first wrong hour, so one fault does not fill the log with
      // thousands of failures.
      ASSERT_TRUE(got.has_value()) << text;
      ASSERT_EQ(*got, Time::FromUnix(unix, 0, zone->OffsetAt(unix))) << text;
    }
  }
}

}  // namespace
}  // namespace orbiq::data::time_values_test
