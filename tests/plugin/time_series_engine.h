// The time series of support/time_series_cases.h through the real adapter and the engine, on one
// real database: a data source in Europe/Berlin, a readings table (ts as walls of the zone, epoch
// as Unix seconds, host, cpu) and the checks each database suite runs. The suites run in the
// process zone New York (tests/plugin/process_zone.cpp). Each test makes a table of its own, as
// the tests of a suite may run at the same time.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/context.h"
#include "data/frame_meta.h"
#include "plugin/new_datasource.h"
#include "support/engine_fakes.h"
#include "support/time_series_cases.h"

namespace orbiq::sqlengine::testing {

// One database of the suites.
class TimeSeriesDatabase {
 public:
  virtual ~TimeSeriesDatabase() = default;
  virtual void Exec(const std::string& sql) = 0;
  // The data source's settings, with `members` (such as "timezone":"Europe/Berlin") added to its
  // JSON.
  virtual backend::DataSourceInstanceSettings Settings(const std::string& members) = 0;
  // The readings table's columns in the database's types.
  virtual std::string Columns() = 0;
};

// Readings of host c on Berlin's autumn day of 2024: clocks go back from 03:00 CEST to 02:00 CET
// at 01:00 UTC, and a wall of the repeated hour reads as its second pass.
inline const std::vector<Reading> kAutumnDay = {
    {"2024-10-27 00:30:00", "2024-10-26T22:30:00Z", "c", 1},
    {"2024-10-27 01:30:00", "2024-10-26T23:30:00Z", "c", 2},
    {"2024-10-27 02:30:00", "2024-10-27T01:30:00Z", "c", 3},
    {"2024-10-27 03:30:00", "2024-10-27T02:30:00Z", "c", 4},
    {"2024-10-27 05:30:00", "2024-10-27T04:30:00Z", "c", 5},
};

inline constexpr char kBerlin[] = R"("timezone":"Europe/Berlin")";

// A table of the running test's own holding kReadings and kAutumnDay; its name.
inline std::string CreateReadings(TimeSeriesDatabase& db) {
  std::string table =
      std::string("ts_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& ch : table) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  db.Exec("DROP TABLE IF EXISTS " + table);
  db.Exec(fmt::format("CREATE TABLE {} ({})", table, db.Columns()));
  std::string values;
  for (const auto* rows : {&kReadings, &kAutumnDay}) {
    for (const Reading& r : *rows) {
      values += fmt::format("{}('{}', {}, '{}', {})", values.empty() ? "" : ", ", r.wall,
                            At(r.instant).UnixSeconds(), r.host, r.cpu);
    }
  }
  db.Exec(fmt::format("INSERT INTO {} (ts, epoch, host, cpu) VALUES {}", table, values));
  return table;
}

// One query through a new engine of the data source.
inline backend::DataResponse RunQuery(TimeSeriesDatabase& db, const std::string& members,
                                      const std::string& sql, const backend::TimeRange& range,
                                      int format = 0) {
  const backend::DataSourceInstanceSettings settings = db.Settings(members);
  auto ds = plugin::newDatasource(core::Context::Background(), settings);
  EXPECT_TRUE(ds.ok()) << ds.error().message();
  if (!ds.ok()) return {};
  backend::DataQuery q =
      dataQuery("A", fmt::format(R"({{"rawSql":"{}","format":{}}})", sql, format));
  q.TimeRange = range;
  auto res = (*ds)->QueryData(core::Context::Background(), requestFor(settings, {q}));
  EXPECT_TRUE(res.ok());
  return res.ok() ? res->Responses.at("A") : backend::DataResponse{};
}

// The one frame of a successful response.
inline const data::Frame& OnlyFrame(const backend::DataResponse& dr) {
  static const data::Frame kNone;
  EXPECT_FALSE(dr.Error) << dr.Error.message();
  EXPECT_EQ(dr.Frames.size(), 1u);
  return dr.Frames.size() == 1 ? *dr.Frames[0] : kNone;
}

// Both series over every bucket of the range, in each fill mode; as a table the same query
// stays the long rows the database gave.
inline void ExpectEveryFillMode(TimeSeriesDatabase& db) {
  const std::string table = CreateReadings(db);
  for (const FillCase& c : kFillCases) {
    auto dr = RunQuery(db, kBerlin, fmt::format(fmt::runtime(kBucketSql), c.fill, table), kMinutes);
    ExpectFilledSeries(OnlyFrame(dr), c);
  }
  auto asTable =
      RunQuery(db, kBerlin, fmt::format(fmt::runtime(kBucketSql), "0", table), kMinutes, 1);
  const data::Frame& f = OnlyFrame(asTable);
  EXPECT_EQ(f.Rows(), 5u);
  EXPECT_EQ(f.Fields.size(), 3u);

  // The readings as stored, walls without an offset (text on SQLite): their instants in Berlin.
  auto raw = RunQuery(
      db, kBerlin,
      fmt::format("SELECT ts AS time, host, cpu FROM {} WHERE $__timeFilter(ts) ORDER BY ts",
                  table),
      kMinutes);
  std::vector<core::Time> instants;
  for (const Reading& r : kReadings) {
    const core::Time t = At(r.instant);
    if (!t.Before(kMinutes.From) && !t.After(kMinutes.To)) instants.push_back(t);
  }
  EXPECT_EQ(Times(OnlyFrame(raw)), instants);
}

// Buckets of Unix seconds, and the same as milliseconds, read as times and filled.
inline void ExpectEpochSecondsAndMilliseconds(TimeSeriesDatabase& db) {
  const std::string table = CreateReadings(db);
  for (const FillCase& c : {kFillCases[2], kFillCases[1]}) {
    SCOPED_TRACE("seconds");
    auto dr = RunQuery(db, kBerlin, fmt::format(fmt::runtime(kEpochSql), c.fill, table), kMinutes);
    ExpectFilledSeries(OnlyFrame(dr), c);
  }
  for (const FillCase& c : {kFillCases[0], kFillCases[1]}) {
    SCOPED_TRACE("milliseconds");
    auto dr =
        RunQuery(db, kBerlin, fmt::format(fmt::runtime(kEpochMillisSql), c.fill, table), kMinutes);
    ExpectFilledSeries(OnlyFrame(dr), c);
  }
}

// A "time" that is no time: the frame stays as the database gave it, with the notice, unfilled.
inline void ExpectATimeThatIsNoTime(TimeSeriesDatabase& db) {
  const std::string table = CreateReadings(db);
  auto dr = RunQuery(db, kBerlin,
                     fmt::format("SELECT 'soon' AS time, avg(cpu) AS cpu FROM {} WHERE "
                                 "$__timeFilter(ts) GROUP BY $__timeBucket(ts, '1m', 0) ORDER BY 2",
                                 table),
                     kMinutes);
  const data::Frame& f = OnlyFrame(dr);
  EXPECT_EQ(f.Rows(), 5u) << "the buckets with rows, no more";
  ASSERT_EQ(f.Fields.size(), 2u);
  EXPECT_TRUE(f.Fields[0]->Type() == data::FieldTypeString ||
              f.Fields[0]->Type() == data::FieldTypeNullableString);
  ASSERT_TRUE(f.Meta);
  EXPECT_NE(f.Meta->Type.str(), "timeseries-wide");
  ASSERT_EQ(f.Meta->Notices.size(), 1u);
  EXPECT_EQ(f.Meta->Notices[0].Text,
            "column \"time\" was not read as time: the value \"soon\" is neither a date and time "
            "nor Unix epoch seconds or milliseconds");
}

// Hourly buckets over Berlin's autumn day: 22:00 to 04:00 UTC, the first pass of the repeated
// hour (00:00 UTC) and the hour without a reading (03:00 UTC) filled.
inline void ExpectDaylightSavingDay(TimeSeriesDatabase& db) {
  const std::string table = CreateReadings(db);
  auto dr = RunQuery(db, kBerlin,
                     fmt::format("SELECT $__timeBucket(ts, '1h', 0) AS time, avg(cpu) AS cpu "
                                 "FROM {} WHERE $__timeFilter(ts) GROUP BY 1 ORDER BY 1",
                                 table),
                     Range("2024-10-26T22:00:00Z", "2024-10-27T04:59:59Z"));
  const data::Frame& f = OnlyFrame(dr);
  ASSERT_EQ(f.Fields.size(), 2u);
  std::vector<core::Time> hours;
  for (int h = 0; h < 7; ++h) {
    hours.push_back(core::Time::FromUnix(At("2024-10-26T22:00:00Z").UnixSeconds() + 3600 * h));
  }
  EXPECT_EQ(Times(f), hours);
  EXPECT_EQ(Values(f, 1), (std::vector<OptD>{1, 2, 0, 3, 4, 0, 5}));
}

// A bad fill argument, too many arguments, two fills that differ, and the row limit at its bound
// (the range has seven buckets).
inline void ExpectFillErrors(TimeSeriesDatabase& db) {
  const std::string table = CreateReadings(db);
  struct Case {
    const char* members;
    std::string sql;
    std::string want;
  };
  const std::string bucket = fmt::format(fmt::runtime(kBucketSql), "{}", table);
  auto filled = [&](const char* fill) { return fmt::format(fmt::runtime(bucket), fill); };
  const Case cases[] = {
      {kBerlin, filled("sometimes"), "Could not apply macros: invalid fill \"sometimes\""},
      {kBerlin, filled("0, 1"),
       "Could not apply macros: unexpected number of arguments: expected 1, 2 or 3 arguments, "
       "received 4"},
      {kBerlin, filled("0") + ", $__unixEpochBucket(epoch, '1m', NULL)",
       "Could not apply macros: conflicting fills of the time range: \"$__timeBucket(ts, '1m', "
       "0)\" and \"$__unixEpochBucket(epoch, '1m', NULL)\""},
      {R"("timezone":"Europe/Berlin","rowLimit":7)", filled("0"), ""},
      {R"("timezone":"Europe/Berlin","rowLimit":6)", filled("0"),
       "can not fill the time range, it gives 7 rows, more than the row limit 6: Could not "
       "process SQL results"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto dr = RunQuery(db, c.members, c.sql, kMinutes);
    EXPECT_EQ(dr.Error ? dr.Error.message() : "", c.want);
  }
}

}  // namespace orbiq::sqlengine::testing
