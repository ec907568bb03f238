// Times stored without a zone, read in a data source's zone, for the zone suites on the real
// databases (which run in the process zone America/New_York, process_zone.cpp, so that it is
// neither UTC nor a data source's zone). Each row holds a wall time as the database stores it,
// its instant as the plugin reads it in the zone (written out by hand, daylight-saving rules
// applied: a wall of Berlin's skipped hour reads with the offset from before, one of its
// repeated hour as the second pass) and its hourly bucket as a wall of the zone. The ranges'
// expected rows are those whose instant lies in them.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "dialect_test_util.h"
#include "plugin/connect.h"
#include "server_data_source.h"

namespace orbiq::plugin::testing {

struct ZoneRow {
  int id;
  const char* wall;
  const char* instant;     // RFC 3339
  const char* bucketWall;  // the start of its hour, as a wall of the zone
};

struct ZoneRange {
  const char* from;
  const char* to;
};

struct ZoneCase {
  const char* timezone;  // the setting; nullptr leaves it out (the process's zone)
  std::vector<ZoneRow> rows;
  std::vector<ZoneRange> ranges;
  ZoneRange span;  // holds every row: the bucket macros read walls in the query's range
};

// Berlin's daylight-saving days of 2024: clocks go from 02:00 CET to 03:00 CEST on 31 March at
// 01:00 UTC, and from 03:00 CEST back to 02:00 CET on 27 October at 01:00 UTC.
inline const ZoneCase kBerlin = {
    "Europe/Berlin",
    {
        {1, "2024-03-31 00:30:00", "2024-03-30T23:30:00Z", "2024-03-31 00:00:00"},
        {2, "2024-03-31 01:30:00", "2024-03-31T00:30:00Z", "2024-03-31 01:00:00"},
        {3, "2024-03-31 02:30:00", "2024-03-31T01:30:00Z", "2024-03-31 03:00:00"},  // skipped
        {4, "2024-03-31 03:30:00", "2024-03-31T01:30:00Z", "2024-03-31 03:00:00"},
        {5, "2024-03-31 04:30:00", "2024-03-31T02:30:00Z", "2024-03-31 04:00:00"},
        {11, "2024-10-27 00:30:00", "2024-10-26T22:30:00Z", "2024-10-27 00:00:00"},
        {12, "2024-10-27 01:30:00", "2024-10-26T23:30:00Z", "2024-10-27 01:00:00"},
        {13, "2024-10-27 02:30:00", "2024-10-27T01:30:00Z", "2024-10-27 02:00:00"},  // repeated
        {14, "2024-10-27 03:30:00", "2024-10-27T02:30:00Z", "2024-10-27 03:00:00"},
    },
    {
        {"2024-03-31T00:00:00Z", "2024-03-31T01:00:00Z"},
        {"2024-03-31T01:00:00Z", "2024-03-31T02:00:00Z"},
        // The skipped hour's walls and those an hour later name the same instants.
        {"2024-03-31T01:15:00Z", "2024-03-31T01:45:00Z"},
        {"2024-03-31T01:30:00Z", "2024-03-31T01:30:00Z"},
        // The first pass of the repeated hour: no wall reads as one of its instants.
        {"2024-10-27T00:00:00Z", "2024-10-27T01:00:00Z"},
        {"2024-10-26T23:30:00Z", "2024-10-27T01:30:00Z"},
        {"2024-10-26T22:00:00Z", "2024-10-27T03:00:00Z"},
        {"2024-03-30T00:00:00Z", "2024-11-01T00:00:00Z"},
    },
    {"2024-03-30T00:00:00Z", "2024-11-01T00:00:00Z"},
};

inline const ZoneCase kFixedOffset = {
    "+05:30",
    {
        {31, "2024-06-01 05:29:59", "2024-05-31T23:59:59Z", "2024-06-01 04:30:00"},
        {32, "2024-06-01 05:30:00", "2024-06-01T00:00:00Z", "2024-06-01 05:30:00"},
        {33, "2024-06-01 06:15:00", "2024-06-01T00:45:00Z", "2024-06-01 05:30:00"},
    },
    {{"2024-06-01T00:00:00Z", "2024-06-01T00:30:00Z"},
     {"2024-05-31T23:00:00Z", "2024-06-01T01:00:00Z"}},
    {"2024-05-31T23:00:00Z", "2024-06-01T01:00:00Z"},
};

// UTC named while the process runs in New York.
inline const ZoneCase kUTC = {
    "UTC",
    {
        {41, "2024-06-01 19:59:00", "2024-06-01T19:59:00Z", "2024-06-01 19:00:00"},
        {42, "2024-06-01 20:00:00", "2024-06-01T20:00:00Z", "2024-06-01 20:00:00"},
    },
    {{"2024-06-01T20:00:00Z", "2024-06-01T21:00:00Z"}},
    {"2024-06-01T19:00:00Z", "2024-06-01T21:00:00Z"},
};

// No setting: the process's zone, New York (EDT, -04:00, in June; its clocks went forward on 10
// March 2024 at 07:00 UTC, 02:00 EST to 03:00 EDT).
inline const ZoneCase kProcessZone = {
    nullptr,
    {
        {51, "2024-06-01 20:00:00", "2024-06-02T00:00:00Z", "2024-06-01 20:00:00"},
        {52, "2024-03-10 02:30:00", "2024-03-10T07:30:00Z", "2024-03-10 03:00:00"},  // skipped
        {53, "2024-03-10 03:30:00", "2024-03-10T07:30:00Z", "2024-03-10 03:00:00"},
    },
    {{"2024-06-01T23:30:00Z", "2024-06-02T00:30:00Z"},
     {"2024-03-10T07:15:00Z", "2024-03-10T07:45:00Z"}},
    {"2024-03-10T00:00:00Z", "2024-06-03T00:00:00Z"},
};

inline core::Time ParseTime(const char* text) {
  auto t = core::Time::ParseRFC3339(text);
  EXPECT_TRUE(t.ok()) << text;
  return t.ok() ? *t : core::Time();
}

// The "timezone" member of a settings JSON followed by a comma ("" when the case leaves it out).
inline std::string TimezoneMember(const ZoneCase& c) {
  return c.timezone ? fmt::format(R"("timezone":"{}",)", c.timezone) : "";
}
// A settings JSON of the zone alone.
inline std::string ZoneSettings(const ZoneCase& c) {
  return c.timezone ? fmt::format(R"({{"timezone":"{}"}})", c.timezone) : "{}";
}

// A query over the range.
inline sqlengine::Query ZoneQuery(std::string sql, const ZoneRange& range) {
  sqlengine::Query q;
  q.RawSQL = std::move(sql);
  q.TimeRange.From = ParseTime(range.from);
  q.TimeRange.To = ParseTime(range.to);
  q.Interval = std::chrono::hours(1);
  return q;
}

// The ids of the rows whose instant is at or after `from` (if set) and at or before `to`.
inline std::vector<double> IdsBetween(const std::vector<ZoneRow>& rows,
                                      std::optional<core::Time> from,
                                      std::optional<core::Time> to) {
  std::vector<double> out;
  for (const ZoneRow& r : rows) {
    const core::Time t = ParseTime(r.instant);
    if ((!from || !t.Before(*from)) && (!to || !t.After(*to))) out.push_back(r.id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The macro table the engine would use for a pool of the data source.
inline sqlengine::Macros ZoneMacros(sqldb::DB& pool,
                                    const backend::DataSourceInstanceSettings& settings) {
  auto dialect = ODBC().MacrosForPool(core::Context::Background(), pool, settings);
  EXPECT_TRUE(dialect.ok()) << dialect.error().message();
  sqlengine::Macros macros = sqlengine::DefaultMacros();
  if (dialect.ok()) {
    for (const auto& [name, fn] : *dialect) macros[name] = fn;
  }
  return macros;
}
inline sqlengine::Macros ZoneMacros(sqldb::DB& pool, const std::string& jsonData) {
  backend::DataSourceInstanceSettings settings;
  settings.JSONData = jsonData;
  return ZoneMacros(pool, settings);
}

// Expands `sql` for the range; the expansion must succeed.
inline std::string ExpandFor(const sqlengine::Macros& macros, std::string sql,
                             const ZoneRange& range) {
  auto out = sqlengine::Interpolate(macros, ZoneQuery(std::move(sql), range));
  EXPECT_FALSE(out.err) << out.err.message();
  return out.sql;
}

// For every range: $__timeFilter, $__timeFrom AND $__timeTo, and each half alone select exactly
// the rows whose instant lies in it. `select` runs "SELECT id ... WHERE <condition>" for the
// table and column and gives the ids in order.
template <class Select>
void ExpectZoneSelection(const ZoneCase& c, const std::vector<ZoneRow>& rows,
                         const sqlengine::Macros& macros, const char* column, Select select) {
  for (const ZoneRange& range : c.ranges) {
    SCOPED_TRACE(fmt::format("{} from {} to {}", column, range.from, range.to));
    const auto from = ParseTime(range.from), to = ParseTime(range.to);
    auto where = [&](std::string condition) {
      return select(ExpandFor(macros, fmt::format(fmt::runtime(condition), column), range));
    };
    EXPECT_EQ(where("$__timeFilter({})"), IdsBetween(rows, from, to));
    EXPECT_EQ(where("$__timeFrom({0}) AND $__timeTo({0})"), IdsBetween(rows, from, to));
    EXPECT_EQ(where("$__timeFrom({})"), IdsBetween(rows, from, std::nullopt));
    EXPECT_EQ(where("$__timeTo({})"), IdsBetween(rows, std::nullopt, to));
  }
}

// The texts of column k (null as "").
inline std::vector<std::string> Texts(const data::Frame& f, size_t k) {
  std::vector<std::string> out;
  for (size_t i = 0; i < f.Fields[k]->Len(); ++i) {
    data::Value v = f.Fields[k]->At(i);
    auto* s = std::get_if<std::optional<std::string>>(&v);
    out.push_back(s && *s ? **s : "");
  }
  return out;
}

// A pool of the data source, as the adapter opens it.
inline std::shared_ptr<sqldb::DB> ConnectPool(const backend::DataSourceInstanceSettings& s) {
  sqlengine::ConnectResult r = Connect(s);
  EXPECT_FALSE(r.err) << r.err.message();
  return r.err ? nullptr : r.db;
}

// A table name of the running test's own, in lower case: suites may run at the same time.
inline std::string TestTable(std::string_view prefix) {
  std::string name =
      std::string(prefix) + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return name;
}

// The process zone the suites need, checked rather than assumed.
inline void ExpectProcessZoneNewYork() {
  const int64_t winter = core::Time::FromUTC(2024, 1, 15).UnixSeconds();
  ASSERT_EQ(core::TimeZone::Local()->OffsetAt(winter), -5 * 3600)
      << "the zone suites run in America/New_York (process_zone.cpp)";
}

}  // namespace orbiq::plugin::testing
