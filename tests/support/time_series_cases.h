// The time series every database suite of the engine checks, and what each fill mode makes of
// it: readings of hosts a and b stored as walls of Europe/Berlin (CET, one hour ahead of UTC in
// January), bucketed by minute over 09:59:20 to 10:05:30 UTC. Host a has buckets missing at the
// start (09:59, 10:00), in the middle (10:03) and at the end (10:05); host b at 10:01, 10:02 and
// from 10:04 on; no host has 09:59 or 10:05. The suites run in the process zone New York, neither
// UTC nor the data source's zone.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "backend/query_data.h"
#include "core/time.h"
#include "data/frame.h"

namespace orbiq::sqlengine::testing {

struct Reading {
  const char* wall;     // as stored, a wall of Berlin
  const char* instant;  // what it reads as (RFC 3339)
  const char* host;
  double cpu;
};

inline const std::vector<Reading> kReadings = {
    {"2024-01-15 10:50:00", "2024-01-15T09:50:00Z", "a", 99},  // before the range
    {"2024-01-15 11:00:30", "2024-01-15T10:00:30Z", "b", 1},
    {"2024-01-15 11:01:10", "2024-01-15T10:01:10Z", "a", 4},
    {"2024-01-15 11:01:50", "2024-01-15T10:01:50Z", "a", 6},
    {"2024-01-15 11:02:00", "2024-01-15T10:02:00Z", "a", 7},
    {"2024-01-15 11:03:20", "2024-01-15T10:03:20Z", "b", 2},
    {"2024-01-15 11:03:40", "2024-01-15T10:03:40Z", "b", 4},
    {"2024-01-15 11:04:59", "2024-01-15T10:04:59Z", "a", 6},
    {"2024-01-15 11:10:00", "2024-01-15T10:10:00Z", "b", 99},  // after the range
};

inline core::Time At(const char* rfc3339) {
  auto t = core::Time::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t.ok()) << rfc3339;
  return t.ok() ? *t : core::Time();
}

inline backend::TimeRange Range(const char* from, const char* to) { return {At(from), At(to)}; }
inline const backend::TimeRange kMinutes = Range("2024-01-15T09:59:20Z", "2024-01-15T10:05:30Z");

// The buckets of kMinutes, 09:59 to 10:05 UTC.
inline std::vector<core::Time> MinuteBuckets() {
  std::vector<core::Time> out;
  const int64_t tenOClock = core::Time::FromUTC(2024, 1, 15, 10).UnixSeconds();
  for (int minute = -1; minute <= 5; ++minute) {
    out.push_back(core::Time::FromUnix(tenOClock + 60 * minute));
  }
  return out;
}

using OptD = std::optional<double>;
inline constexpr auto null = std::nullopt;

// The average cpu of each host per bucket, as each fill (the bucket macro's third argument)
// gives it.
struct FillCase {
  const char* fill;
  std::vector<OptD> a, b;
};
inline const std::vector<FillCase> kFillCases = {
    {"NULL", {null, null, 5, 7, null, 6, null}, {null, 1, null, null, 3, null, null}},
    {"previous", {null, null, 5, 7, 7, 6, 6}, {null, 1, 1, 1, 3, 3, 3}},
    {"0", {0, 0, 5, 7, 0, 6, 0}, {0, 1, 0, 0, 3, 0, 0}},
};

// The bucketed series of both hosts, with "<fill>" for the macro's third argument.
inline const char* const kBucketSql =
    "SELECT $__timeBucket(ts, '1m', {}) AS time, host, avg(cpu) AS cpu FROM {} "
    "WHERE $__timeFilter(ts) GROUP BY 1, 2 ORDER BY 1";
// The same from Unix seconds, and as milliseconds.
inline const char* const kEpochSql =
    "SELECT $__unixEpochBucket(epoch, '1m', {}) AS time, host, avg(cpu) AS cpu FROM {} "
    "WHERE $__unixEpochFilter(epoch) GROUP BY 1, 2 ORDER BY 1";
inline const char* const kEpochMillisSql =
    "SELECT $__unixEpochBucket(epoch, '1m', {}) * 1000 AS time, host, avg(cpu) AS cpu FROM {} "
    "WHERE $__unixEpochFilter(epoch) GROUP BY 1, 2 ORDER BY 1";

// The instants of field k, in UTC.
inline std::vector<core::Time> Times(const data::Frame& f, size_t k = 0) {
  std::vector<core::Time> out;
  for (size_t i = 0; i < f.Fields[k]->Len(); ++i) {
    auto [v, ok] = f.Fields[k]->ConcreteAt(i);
    EXPECT_TRUE(ok && std::holds_alternative<core::Time>(v)) << "row " << i << " has no time";
    if (ok && std::holds_alternative<core::Time>(v)) out.push_back(std::get<core::Time>(v).UTC());
  }
  return out;
}

inline std::vector<OptD> Values(const data::Frame& f, size_t k) {
  std::vector<OptD> out;
  for (size_t i = 0; i < f.Fields[k]->Len(); ++i) {
    auto v = f.Fields[k]->NullableFloatAt(i);
    EXPECT_TRUE(v.ok()) << v.error().message();
    out.push_back(v.ok() ? *v : null);
  }
  return out;
}

// A wide frame of time, cpu{host=a} and cpu{host=b} over every bucket of kMinutes.
inline void ExpectFilledSeries(const data::Frame& f, const FillCase& c) {
  SCOPED_TRACE(fmt::format("fill {}", c.fill));
  ASSERT_TRUE(f.Meta);
  EXPECT_EQ(f.Meta->Type.str(), "timeseries-wide");
  ASSERT_EQ(f.Fields.size(), 3u);
  EXPECT_EQ(Times(f), MinuteBuckets());
  EXPECT_EQ(f.Fields[1]->Name, "cpu");
  EXPECT_EQ(f.Fields[1]->Labels, (data::Labels{{"host", "a"}}));
  EXPECT_EQ(f.Fields[2]->Labels, (data::Labels{{"host", "b"}}));
  EXPECT_EQ(Values(f, 1), c.a);
  EXPECT_EQ(Values(f, 2), c.b);
}

}  // namespace orbiq::sqlengine::testing
