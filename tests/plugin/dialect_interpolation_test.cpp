// The engine's Interpolate over a dialect's macros: each occurrence expanded where it stands, and
// the fill of the time range that a query's bucket macros name.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/time.h"
#include "core/time_zone.h"
#include "plugin/dialect_macros.h"
#include "sqlengine/bucket_args.h"
#include "sqlengine/macros.h"

namespace orbiq::sqlengine {
namespace {

// The engine's defaults with PostgreSQL's macros over them, as the adapter gives them.
Macros postgresMacros() {
  Macros macros = DefaultMacros();
  for (const auto& [name, fn] :
       plugin::DialectMacros(plugin::Dialect::Postgres, core::TimeZone::UTC())) {
    macros[name] = fn;
  }
  return macros;
}

// 2024-03-01 09:00 to 10:00 UTC.
Query hourOf(std::string sql) {
  Query q{.RawSQL = std::move(sql)};
  q.TimeRange = {core::Time::FromUTC(2024, 3, 1, 9, 0, 0),
                 core::Time::FromUTC(2024, 3, 1, 10, 0, 0)};
  return q;
}

// An occurrence is replaced where it stands: a bare macro beside its own argument form, in
// either order, and several occurrences with different arguments each expand exactly as they do
// alone.
TEST(DialectInterpolationTest, EachOccurrenceExpandsWhereItStands) {
  const Macros macros = postgresMacros();
  auto expand = [&](const std::string& sql) {
    Interpolated got = Interpolate(macros, hourOf(sql));
    EXPECT_FALSE(got.err) << sql << ": " << got.err.message();
    return got.sql;
  };
  EXPECT_EQ(expand("SELECT $__unixEpochFrom AS x, $__unixEpochFrom() AS y"),
            "SELECT 1709283600 AS x, 1709283600 AS y");

  // Pairs of forms of one macro, the first often the beginning of the second.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"$__unixEpochFrom", "$__unixEpochFrom()"},
      {"$__unixEpochTo", "$__unixEpochTo( )"},
      {"$__timeFilter", "$__timeFilter(ts)"},
      {"$__timeBucket(ts)", "$__timeBucket(ts, 5m)"},
      {"$__timeBucket(ts)", "$__timeBucket(ts)x"},
      {"$__unixEpochBucket(n)", "$__unixEpochBucket(n, '1h')"},
      {"$__table", "$__table(ignored)"},
      {"$__column", "$__column()"},
      {"$__timeFrom(a)", "$__timeFrom(a_longer)"},
  };
  for (const auto& [first, second] : pairs) {
    for (const auto& [a, b] : {std::pair{first, second}, std::pair{second, first}}) {
      SCOPED_TRACE(a + " | " + b);
      EXPECT_EQ(expand(a + " | " + b), expand(a) + " | " + expand(b));
      EXPECT_EQ(expand(a + b), expand(a) + expand(b)) << "with nothing between them";
    }
  }

  const std::vector<std::string> several = {"$__timeBucket(a, 5m)",   "$__timeBucket(b)",
                                            "$__timeBucket(c, '1h')", "$__timeBucket(a, 5m)",
                                            "$__timeBucket",          "$__timeBucket(b)"};
  std::string sql, want;
  for (const std::string& occurrence : several) {
    sql += occurrence + ", ";
    want += expand(occurrence) + ", ";
  }
  EXPECT_EQ(expand(sql), want);
}

// What Interpolate reports of the fills a query's bucket macros name, with a dialect's macros.
TEST(DialectInterpolationTest, ReportsTheQuerysFill) {
  const Macros macros = postgresMacros();
  struct Case {
    const char* sql;
    std::optional<RangeFill> fill;
    const char* err;
  };
  const RangeFill zeroHourly{3600, {data::FillModeValue, 0}};
  const Case cases[] = {
      {"SELECT $__timeBucket(ts, '1h') AS time", std::nullopt, ""},
      {"SELECT $__timeBucket(ts, '1h', 0) AS time", zeroHourly, ""},
      {"SELECT $__unixEpochBucket(t, 1h, '0') AS time", zeroHourly, ""},
      // The same fill written twice, or in other words, is one fill.
      {"SELECT $__timeBucket(ts, '1h', 0) AS time GROUP BY $__timeBucket(ts, 60m, 0.0)", zeroHourly,
       ""},
      // A bucket without a fill beside one with a fill: the fill holds.
      {"SELECT $__timeBucket(ts, '1h', 0) AS time GROUP BY $__timeBucket(ts, '1h')", zeroHourly,
       ""},
      {"SELECT $__timeBucket(ts, '1h', previous), $__unixEpochBucket(t, '1h', PREVIOUS)",
       RangeFill{3600, {data::FillModePrevious, 0}}, ""},
      {"SELECT $__timeBucket(ts, '1h', 0), $__timeBucket(ts, '5m', 0)", std::nullopt,
       "conflicting fills of the time range: \"$__timeBucket(ts, '5m', 0)\" and "
       "\"$__timeBucket(ts, '1h', 0)\""},
      {"SELECT $__timeBucket(ts, '1h', 0), $__unixEpochBucket(t, '1h', NULL)", std::nullopt,
       "conflicting fills of the time range: \"$__timeBucket(ts, '1h', 0)\" and "
       "\"$__unixEpochBucket(t, '1h', NULL)\""},
      {"SELECT $__timeBucket(ts, '1h', 1), $__timeBucket(ts, '1h', 2)", std::nullopt,
       "conflicting fills of the time range: \"$__timeBucket(ts, '1h', 2)\" and "
       "\"$__timeBucket(ts, '1h', 1)\""},
      {"SELECT $__timeBucket(ts, '1h', sometimes)", std::nullopt, "invalid fill \"sometimes\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Query q;
    q.RawSQL = c.sql;
    Interpolated got = Interpolate(macros, q);
    EXPECT_EQ(got.err ? got.err.message() : "", c.err);
    ASSERT_EQ(got.fill.has_value(), c.fill.has_value());
    if (c.fill) {
      EXPECT_TRUE(SameRangeFill(*got.fill, *c.fill));
    }
  }
  // Only a bucket macro of the table fills: the generic dialect has none, and its text stays.
  Query q;
  q.RawSQL = "SELECT $__timeBucket(ts, '1h', 0)";
  Interpolated generic = Interpolate(DefaultMacros(), q);
  EXPECT_FALSE(generic.err);
  EXPECT_FALSE(generic.fill);
  EXPECT_EQ(generic.sql, q.RawSQL);
}

}  // namespace
}  // namespace orbiq::sqlengine
