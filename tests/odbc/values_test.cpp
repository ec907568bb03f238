#include "odbc/values.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "odbc/diagnostics.h"
#include "sqldb/driver_interface.h"

namespace orbiq::odbc {
namespace {

TEST(Values, Utf16ToUtf8) {
  struct Case {
    std::vector<SQLWCHAR> units;
    std::string utf8;
  };
  // The surrogate pair works out as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate
  // becomes U+FFFD (EF BF BD), and the unit after a lone high one must survive: the 'x' is still
  // there.
  const Case cases[] = {
      {{}, ""},
      {{'a', 'b'}, "ab"},
      {{0xE9}, "\xC3\xA9"},                     // é
      {{0x20AC}, "\xE2\x82\xAC"},               // €
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},   // U+1F600 from a surrogate pair
      {{0xD83D, 'x'}, "\xEF\xBF\xBDx"},         // lone high surrogate
      {{0xDE00}, "\xEF\xBF\xBD"},               // lone low surrogate
      {{'a', 0, 'b'}, std::string("a\0b", 3)},  // embedded NUL kept
  };
  for (const Case& c : cases) {
    // The length is passed along, so a NUL inside the text does not end it. For the empty case
    // data() may be null, with a length of 0.
    EXPECT_EQ(Utf16ToUtf8(c.units.data(), c.units.size()), c.utf8);
  }
}

TEST(Values, GuidText) {
  // The first three fields print as numbers with their leading zeros (0x0123ABCD gives 0123abcd).
  // The eight bytes print in array order, two before the last dash and six after it.
  SQLGUID g{0x0123ABCD, 0x4567, 0x89EF, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17}};
  EXPECT_EQ(GuidText(g), "0123abcd-4567-89ef-a0b1-c2d3e4f50617");
}

TEST(Values, CellKindBySqlType) {
  struct Case {
    SQLSMALLINT type;
    CellKind kind;
  };
  const Case cases[] = {
      {SQL_SMALLINT, CellKind::Int64},
      {SQL_INTEGER, CellKind::Int64},
      {SQL_TINYINT, CellKind::Int64},
      {SQL_BIGINT, CellKind::Int64},
      {SQL_NUMERIC, CellKind::Float64},
      {SQL_DECIMAL, CellKind::Float64},
      {SQL_FLOAT, CellKind::Float64},
      {SQL_REAL, CellKind::Float64},
      {SQL_DOUBLE, CellKind::Float64},
      {SQL_BIT, CellKind::Bool},
      {SQL_TYPE_DATE, CellKind::Date},
      {SQL_TYPE_TIME, CellKind::TimeOfDay},
      {SQL_TYPE_TIMESTAMP, CellKind::Timestamp},
      {-154, CellKind::Time2},
      {SQL_GUID, CellKind::Guid},
      {SQL_CHAR, CellKind::Chars},
      {SQL_VARCHAR, CellKind::Chars},
      {SQL_LONGVARCHAR, CellKind::Chars},
      {SQL_BINARY, CellKind::Binary},
      {SQL_VARBINARY, CellKind::Binary},
      {SQL_LONGVARBINARY, CellKind::Binary},
      {SQL_WCHAR, CellKind::WideChars},
      {SQL_WVARCHAR, CellKind::WideChars},
      {SQL_WLONGVARCHAR, CellKind::WideChars},
      {-152, CellKind::WideChars},
      {SQL_INTERVAL_DAY, CellKind::Unsupported},
      {-155, CellKind::Unsupported},
      {SQL_UNKNOWN_TYPE, CellKind::Unsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(CellKindOf(c.type), c.kind);
  }
}

std::shared_ptr<const core::TimeZone> Zone(std::string_view name) {
  auto zone = core::TimeZone::Load(name);
  EXPECT_TRUE(zone.ok()) << name;
  return zone.ok() ? *zone : core::TimeZone::UTC();
}

// Dates, times of day and timestamps are wall times of the clock's zone; a time of day stands
// on 1970-01-01 there.
TEST(Values, TimesAreWallTimesOfTheZone) {
  auto berlin = Zone("Europe/Berlin");
  ZoneClock clock(berlin);
  const SQL_TIMESTAMP_STRUCT ts{2024, 3, 1, 9, 30, 5, 123456789};
  EXPECT_EQ(TimestampValue(ts, clock),
            core::Time::FromUTC(2024, 3, 1, 8, 30, 5, 123456789).In(3600));
  EXPECT_EQ(DateValue(SQL_DATE_STRUCT{2024, 7, 1}, clock),
            core::Time::FromUTC(2024, 6, 30, 22).In(7200));
  EXPECT_EQ(TimeOfDayValue(SQL_TIME_STRUCT{23, 59, 58}, clock),
            core::Time::FromUTC(1970, 1, 1, 22, 59, 58).In(3600));
  EXPECT_EQ(Time2Value(SsTime2{1, 2, 3, 500}, clock),
            core::Time::FromUTC(1970, 1, 1, 0, 2, 3, 500).In(3600));
  // A wall time in the hour skipped in spring counts on from before the gap; one in the hour
  // that happens twice in autumn is the later instant.
  EXPECT_EQ(clock.At(SQL_TIMESTAMP_STRUCT{2024, 3, 31, 2, 30, 0, 0}),
            core::Time::FromUTC(2024, 3, 31, 1, 30).In(7200));
  EXPECT_EQ(clock.At(SQL_TIMESTAMP_STRUCT{2024, 10, 27, 2, 30, 0, 0}),
            core::Time::FromUTC(2024, 10, 27, 1, 30).In(3600));
  // Without a zone: the process's.
  ZoneClock process;
  EXPECT_EQ(&process.Zone(), core::TimeZone::Local().get());
}

// The cached offsets give exactly what the zone gives, from fields and from timestamp
// structures, every hour of days with daylight-saving changes (a skipped and a repeated hour, of
// 60 and of 30 minutes) and for odd fields.
TEST(Values, ZoneClockMatchesTheZone) {
  for (const char* name :
       {"UTC", "+05:30", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
    SCOPED_TRACE(name);
    auto zone = Zone(name);
    ZoneClock clock(zone);
    const int days[][2] = {{3, 10}, {3, 31}, {4, 7}, {10, 6}, {10, 27}, {11, 3}};
    for (const auto& [month, day] : days) {
      for (int hour = 0; hour < 24; ++hour) {
        for (int minute : {0, 15, 30, 59}) {
          for (int second : {0, 59}) {
            SCOPED_TRACE(std::to_string(month) + "-" + std::to_string(day) + " " +
                         std::to_string(hour) + ":" + std::to_string(minute));
            const core::Time want = zone->FromCivil(2024, month, day, hour, minute, second, 7);
            ASSERT_EQ(clock.At(2024, month, day, hour, minute, second, 7), want);
            const SQL_TIMESTAMP_STRUCT ts{
                2024,
                static_cast<SQLUSMALLINT>(month),
                static_cast<SQLUSMALLINT>(day),
                static_cast<SQLUSMALLINT>(hour),
                static_cast<SQLUSMALLINT>(minute),
                static_cast<SQLUSMALLINT>(second),
                7,
            };
            ASSERT_EQ(clock.At(ts), want);
          }
        }
      }
    }
    // Fields that carry over, also as structures, and a cell of the same hour after them (it
    // must not take the hour cached before them).
    EXPECT_EQ(clock.At(2024, 1, 1, 23, 59, 60, 0), zone->FromCivil(2024, 1, 2));
    EXPECT_EQ(clock.At(1, 1, 1, 12, 0, 0, 0), zone->FromCivil(1, 1, 1, 12));
    EXPECT_EQ(clock.At(SQL_TIMESTAMP_STRUCT{2024, 5, 1, 10, 0, 0, 0}),
              zone->FromCivil(2024, 5, 1, 10));
    EXPECT_EQ(clock.At(SQL_TIMESTAMP_STRUCT{2024, 5, 2, 7, 59, 60, 0}),
              zone->FromCivil(2024, 5, 2, 8));
    EXPECT_EQ(clock.At(SQL_TIMESTAMP_STRUCT{2024, 5, 2, 7, 30, 0, 0}),
              zone->FromCivil(2024, 5, 2, 7, 30));
    EXPECT_EQ(clock.At(SQL_TIMESTAMP_STRUCT{2024, 5, 2, 7, 31, 0, 5}),
              zone->FromCivil(2024, 5, 2, 7, 31, 0, 5));
  }
}

TEST(Diagnostics, OneLinePerRecordAndLinkFailure) {
  core::Error one = DiagError("SQLExecute", {{"42601", "syntax error"}});
  EXPECT_EQ(one.message(), "SQLExecute: {42601} syntax error");
  EXPECT_FALSE(core::Is(one, ErrorLinkFailure));

  // A lost link alone does not make the call safe to repeat: no ErrorBadConn here.
  core::Error two = DiagError("SQLFetch", {{"01000", "warning"}, {"08S01", "link failure"}});
  // The name of the call stands once, before the first record, and line breaks join the records.
  // The link state counts even when it is not in the first record.
  EXPECT_EQ(two.message(), "SQLFetch: {01000} warning\n{08S01} link failure");
  EXPECT_TRUE(core::Is(two, ErrorLinkFailure));
  EXPECT_FALSE(core::Is(two, sqldb::ErrorBadConn));
}

}  // namespace
}  // namespace orbiq::odbc
