/*
 * Exercises Time, which pairs Unix seconds and nanoseconds with a zone offset, by building values
 * one way and reading them back another. Tables of cases cover calendar dates, Unix counts, text
 * output and parsing, with the weight on values before 1970, on the ends of the int64 nanosecond
 * range and on the exact error texts. The last two tests depend on the process zone, so they run
 * in a fixture that changes TZ and puts it back. The other tests pass whatever zone the process
 * has.
 */
#include "core/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>

namespace orbiq::core {
namespace {

TEST(TimeTest, ZeroTime) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.UnixSeconds(), Time::kZeroSeconds);
  EXPECT_EQ(zero.FormatRFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.String(), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(zero, Time::FromUTC(1, 1, 1));
  // The zero time is the start of year 1, so second 0 of the Unix count is an ordinary time.
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  // Nanoseconds of the zero time lie outside int64 and wrap.
  EXPECT_EQ(zero.UnixNanos(),
            static_cast<int64_t>(static_cast<uint64_t>(Time::kZeroSeconds) * 1000000000u));
}

TEST(TimeTest, CivilRoundTrips) {
  struct Case {
    int year, month, day, hour, minute, second;
    int32_t nanos;
    int64_t unixSeconds;
  };
  // The nanoseconds count forward from the second below, also before 1970: half a second before
  // the epoch is second -1 plus 500000000, not second 0 minus something. The leap days cover a
  // century year, 2000, and a common leap year, 2024, with the day after it.
  const Case cases[] = {
      {1, 1, 1, 0, 0, 0, 0, -62135596800},       {1, 12, 31, 23, 59, 59, 999999999, -62104060801},
      {1969, 12, 31, 23, 59, 59, 500000000, -1}, {1970, 1, 1, 0, 0, 0, 0, 0},
      {2000, 2, 29, 12, 0, 0, 0, 951825600},     {2024, 2, 29, 9, 30, 15, 123456789, 1709199015},
      {2024, 3, 1, 0, 0, 0, 0, 1709251200},      {9999, 12, 31, 23, 59, 59, 0, 253402300799},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unixSeconds);
    Time t = Time::FromUTC(c.year, c.month, c.day, c.hour, c.minute, c.second, c.nanos);
    EXPECT_EQ(t.UnixSeconds(), c.unixSeconds);
    EXPECT_EQ(t.Nanosecond(), c.nanos);
    Time::Civil civil = t.ToCivil();
    EXPECT_EQ(civil.year, c.year);
    EXPECT_EQ(civil.month, c.month);
    EXPECT_EQ(civil.day, c.day);
    EXPECT_EQ(civil.hour, c.hour);
    EXPECT_EQ(civil.minute, c.minute);
    EXPECT_EQ(civil.second, c.second);
    EXPECT_EQ(civil.nanos, c.nanos);
  }
  // Out-of-range fields carry over.
  EXPECT_EQ(Time::FromUTC(2023, 13, 1), Time::FromUTC(2024, 1, 1));
  // Day 0 is the day before the 1st, which in the leap year 2024 is February 29.
  EXPECT_EQ(Time::FromUTC(2024, 3, 0), Time::FromUTC(2024, 2, 29));
  // 1500000000 nanoseconds are one whole second, carried into the seconds, and 500000000 left
  // over.
  EXPECT_EQ(Time::FromUTC(2024, 1, 1, 0, 0, 0, 1500000000),
            Time::FromUTC(2024, 1, 1, 0, 0, 1, 500000000));
}

TEST(TimeTest, UnixConversions) {
  Time t = Time::FromUnixNanos(-1);
  EXPECT_EQ(t.UnixSeconds(), -1);
  // One nanosecond before the epoch is stored as second -1 plus 999999999, so the nanosecond part
  // stays in 0 to 999999999.
  EXPECT_EQ(t.Nanosecond(), 999999999);
  EXPECT_EQ(t.UnixNanos(), -1);
  EXPECT_EQ(t.UnixMilli(), -1);  // rounded down, not toward zero

  // -1500 ms splits into second -2 plus 500000000 ns, which must add up to -1500000000 again.
  EXPECT_EQ(Time::FromUnixMilli(-1500).UnixNanos(), -1500000000);
  EXPECT_EQ(Time::FromUnixMilli(1709251200123).UnixMilli(), 1709251200123);
  // A negative nanosecond argument borrows from the seconds: 10 s less 1 ns is 9 s and 999999999
  // ns.
  EXPECT_EQ(Time::FromUnix(10, -1).UnixNanos(), 9999999999);
  EXPECT_EQ(Time::FromUnixNanos(1709251200123456789).Nanosecond(), 123456789);
  // The extremes of the nanosecond range convert without overflow.
  for (int64_t n : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    // The smallest value splits into second -9223372037 plus 145224192 ns. That second times
    // 1000000000 is already below the int64 range, so multiplying first and adding the nanoseconds
    // afterwards would overflow although the sum fits.
    SCOPED_TRACE(n);
    EXPECT_EQ(Time::FromUnixNanos(n).UnixNanos(), n);
  }

  // The same instant under two offsets: Equal compares the instants, while == compares the offset
  // too. Moving to UTC sets the offset to 0 and makes the two identical.
  Time a = Time::FromUnix(100, 5, 3600);
  Time b = Time::FromUnix(100, 5, 0);
  EXPECT_TRUE(a.Equal(b));
  EXPECT_NE(a, b);
  EXPECT_EQ(a.UTC(), b);
  EXPECT_TRUE(a.Before(a.Add(1)));
  // The time is 5 ns past second 100, so going back 6 ns crosses into second 99 at 999999999 ns.
  EXPECT_TRUE(a.Add(-6).Before(a));
  EXPECT_EQ(a.Add(-6).Nanosecond(), 999999999);
  EXPECT_EQ(a.Add(-6).UnixSeconds(), 99);
  EXPECT_TRUE(a.After(Time()));
}

TEST(TimeTest, FitsUnixNanosAtTheEndsOfTheInt64Range) {
  // The ends of the range are taken from the conversion itself, so that a step of one nanosecond
  // either way lands exactly on the first value that does not fit.
  const Time first = Time::FromUnixNanos(std::numeric_limits<int64_t>::min());
  const Time last = Time::FromUnixNanos(std::numeric_limits<int64_t>::max());
  struct Case {
    const char* name;
    Time t;
    bool fits;
  };
  // The last instant is second 9223372036 plus 854775807 ns. Another zone changes the offset and
  // not the instant, so it has no say in whether the time fits.
  const Case cases[] = {
      {"epoch", Time::FromUnix(0), true},
      {"first", first, true},
      {"a nanosecond before the first", first.Add(-1), false},
      {"last, in another zone", last.In(-3600), true},
      {"a nanosecond after the last", last.Add(1), false},
      // The whole second of the last instant fits; its nanoseconds decide.
      {"last second, higher nanoseconds", Time::FromUnix(last.UnixSeconds(), 999999999), false},
      {"zero time", Time(), false},
      {"9999-12-31", Time::FromUTC(9999, 12, 31), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FitsUnixNanos(c.t), c.fits);
  }
}

TEST(TimeTest, Formats) {
  struct Case {
    Time t;
    const char* rfc3339;
    const char* micro;
    const char* text;
  };
  // The micro form has six digits and cuts the rest off without rounding: 123456789 ns gives
  // .123456. The text form drops trailing zeros, so 500000000 ns gives .5, and no fraction is
  // written for 0. The third case also crosses a date: 00:15 UTC less 5:30 is 18:45 on the day
  // before, February 29.
  const Case cases[] = {
      {Time::FromUTC(2024, 3, 1, 9, 30, 0, 500000000), "2024-03-01T09:30:00Z",
       "2024-03-01T09:30:00.500000Z", "2024-03-01 09:30:00.5 +0000 UTC"},
      {Time::FromUTC(2024, 3, 1, 9, 30).In(3600), "2024-03-01T10:30:00+01:00",
       "2024-03-01T10:30:00.000000+01:00", "2024-03-01 10:30:00 +0100"},
      {Time::FromUTC(2024, 3, 1, 0, 15, 0, 123456789).In(-(5 * 3600 + 30 * 60)),
       "2024-02-29T18:45:00-05:30", "2024-02-29T18:45:00.123456-05:30",
       "2024-02-29 18:45:00.123456789 -0530"},
      {Time::FromUTC(1970, 1, 1, 0, 0, 0, 1000), "1970-01-01T00:00:00Z",
       "1970-01-01T00:00:00.000001Z", "1970-01-01 00:00:00.000001 +0000 UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rfc3339);
    EXPECT_EQ(c.t.FormatRFC3339(), c.rfc3339);
    EXPECT_EQ(c.t.FormatRFC3339Micro(), c.micro);
    EXPECT_EQ(c.t.String(), c.text);
  }
}

TEST(TimeTest, ParseRFC3339) {
  struct Case {
    const char* in;
    int64_t unixSeconds;
    int32_t nanos;
    int32_t offset;
  };
  // The first five cases are one instant written in different ways: 10:30 at +01:00 and 04:00 at
  // -05:30 are both 09:30 UTC. Lower-case letters are accepted, and digits after the ninth of a
  // fraction are dropped.
  const Case good[] = {
      {"2024-03-01T09:30:00Z", 1709285400, 0, 0},
      {"2024-03-01t09:30:00z", 1709285400, 0, 0},
      {"2024-03-01T10:30:00.5+01:00", 1709285400, 500000000, 3600},
      {"2024-03-01T04:00:00.123456789-05:30", 1709285400, 123456789, -19800},
      {"2024-03-01T09:30:00.1234567891Z", 1709285400, 123456789, 0},
      {"0001-01-01T00:00:00Z", Time::kZeroSeconds, 0, 0},
      {"2024-02-29T00:00:00+00:00", 1709164800, 0, 0},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.in);
    auto t = Time::ParseRFC3339(c.in);
    // This has to stop the test on failure, because the lines below read the parsed value.
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_EQ(t->UnixSeconds(), c.unixSeconds);
    EXPECT_EQ(t->Nanosecond(), c.nanos);
    EXPECT_EQ(t->OffsetSeconds(), c.offset);
  }

  struct Bad {
    const char* in;
    const char* message;
  };
  // Text of the wrong shape is reported with the layout, the unread rest and the layout piece
  // expected there. A well-formed number outside its range is reported by the field's name; unlike
  // in FromUTC, it does not carry over, so month 13 and February 29 of 2023 fail. Second 60 is
  // refused as well, so a leap second can not be read.
  const Bad bad[] = {
      {"", R"(parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")"},
      {"2024-03-01 09:30:00Z",
       R"(parsing time "2024-03-01 09:30:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 09:30:00Z" as "T")"},
      {"2024-03-01T09:30:00",
       R"(parsing time "2024-03-01T09:30:00" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2024-03-01T09:30:00+0100",
       R"(parsing time "2024-03-01T09:30:00+0100" as "2006-01-02T15:04:05Z07:00": cannot parse "+0100" as "Z07:00")"},
      {"2024-03-01T09:30:00.Z",
       R"(parsing time "2024-03-01T09:30:00.Z" as "2006-01-02T15:04:05Z07:00": cannot parse ".Z" as ".")"},
      {"2024-13-01T09:30:00Z", R"(parsing time "2024-13-01T09:30:00Z": month out of range)"},
      {"2023-02-29T09:30:00Z", R"(parsing time "2023-02-29T09:30:00Z": day out of range)"},
      {"2024-03-01T24:00:00Z", R"(parsing time "2024-03-01T24:00:00Z": hour out of range)"},
      {"2024-03-01T09:60:00Z", R"(parsing time "2024-03-01T09:60:00Z": minute out of range)"},
      {"2024-03-01T09:30:60Z", R"(parsing time "2024-03-01T09:30:60Z": second out of range)"},
      {"2024-03-01T09:30:00Zjunk",
       R"(parsing time "2024-03-01T09:30:00Zjunk": extra text: "junk")"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.in);
    auto t = Time::ParseRFC3339(c.in);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().message(), c.message);
  }
}

// Runs a test body with the process zone set to Berlin and restores the previous zone.
class LocalZoneTest : public ::testing::Test {
 protected:
  // The old value is copied into a string before TZ is changed, because setenv may invalidate the
  // pointer that getenv returned.
  void SetUp() override {
    const char* old = std::getenv("TZ");
    hadTz_ = old != nullptr;
    if (hadTz_) oldTz_ = old;
    // Without the zone database the same change dates come from a rule written into TZ itself. Its
    // sign is reversed: CET-1 is one hour ahead of UTC.
    const char* zone = std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")
                           ? "Europe/Berlin"
                           : "CET-1CEST,M3.5.0,M10.5.0/3";
    setenv("TZ", zone, 1);
    // The C library keeps the zone it has read, and localtime_r need not look at TZ again, so the
    // change must be announced.
    tzset();
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Tells a TZ that was unset from one that was set but empty; the two mean different zones to the
  // C library.
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(LocalZoneTest, OffsetsFollowZoneRules) {
  EXPECT_EQ(LocalOffsetAt(Time::FromUTC(2024, 1, 15).UnixSeconds()), 3600);
  EXPECT_EQ(LocalOffsetAt(Time::FromUTC(2024, 7, 15).UnixSeconds()), 7200);

  Time winter = Time::FromLocal(2024, 1, 15, 12, 0, 0, 250);
  EXPECT_EQ(winter.UTC(), Time::FromUTC(2024, 1, 15, 11, 0, 0, 250));
  EXPECT_EQ(winter.OffsetSeconds(), 3600);
  EXPECT_EQ(winter.String(), "2024-01-15 12:00:00.00000025 +0100");

  // The extra second carries over in local time before the offset is taken off: 12:00:01.5 at
  // +02:00 is 10:00:01.5 UTC.
  Time summer = Time::FromLocal(2024, 7, 15, 12, 0, 0, 1500000000);
  EXPECT_EQ(summer.UTC(), Time::FromUTC(2024, 7, 15, 10, 0, 1, 500000000));
  EXPECT_EQ(summer.FormatRFC3339(), "2024-07-15T12:00:01+02:00");

  Time utc = Time::FromUTC(2024, 3, 31, 1, 30);  // just before the spring change at 01:00 UTC
  // At 01:30 UTC the change at 01:00 UTC has happened, so the offset is two hours and the clock
  // shows 03:30.
  EXPECT_EQ(utc.Local().FormatRFC3339(), "2024-03-31T03:30:00+02:00");
  // One hour earlier the winter offset still holds. The local clock goes from 01:59 straight to
  // 03:00 between these two instants.
  EXPECT_EQ(Time::FromUTC(2024, 3, 31, 0, 30).Local().FormatRFC3339(), "2024-03-31T01:30:00+01:00");
}

TEST_F(LocalZoneTest, NowIsLocal) {
  Time now = Time::Now();
  EXPECT_EQ(now.OffsetSeconds(), LocalOffsetAt(now.UnixSeconds()));
  // The lower bound catches a clock read in the wrong unit or from the wrong epoch.
  EXPECT_GT(now.UnixSeconds(), Time::FromUTC(2020, 1, 1).UnixSeconds());
}

}  // namespace
}  // namespace orbiq::core
