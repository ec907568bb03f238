// The SQL each dialect's macros write, exactly, for one query; the generic dialect is the
// engine's defaults unchanged.
#include "plugin/dialect_macros.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sqlengine/macros.h"
#include "sqlengine/query.h"

namespace orbiq::plugin {
namespace {

// 2024-03-01 23:00:00 UTC to 2024-03-02 01:00:00.250 UTC, interval 5 minutes.
sqlengine::Query RangeQuery() {
  sqlengine::Query q;
  // Local() changes the zone the time is carried in, not the instant. The expected SQL is in UTC,
  // so a macro has to convert and can't print the local clock.
  q.TimeRange.From = core::Time::FromUTC(2024, 3, 1, 23).Local();
  // The last argument is in nanoseconds, 250 ms. It shows which forms keep the fraction
  // ('01:00:00.250') and which write whole seconds.
  q.TimeRange.To = core::Time::FromUTC(2024, 3, 2, 1, 0, 0, 250000000).Local();
  // Used by buckets without an interval argument: five minutes come out as '300 seconds'.
  q.Interval = std::chrono::minutes(5);
  return q;
}

// The result of one expansion as plain strings. An empty err means that Interpolate reported no
// error.
struct Expanded {
  std::string sql;
  std::string err;
};

// Expands one text as a query on dialect d would be. The dialect's macros are laid over the
// defaults, so a macro the dialect doesn't define keeps its default form. The query is taken by
// value, so setting its text leaves the caller's copy alone.
Expanded Expand(Dialect d, const std::string& sql, sqlengine::Query q = RangeQuery(),
                std::shared_ptr<const core::TimeZone> zone = core::TimeZone::UTC()) {
  sqlengine::Macros macros = sqlengine::DefaultMacros();
  // Assigning by name lets the dialect's macro replace a default of the same name.
  for (const auto& [name, fn] : DialectMacros(d, zone)) macros[name] = fn;
  q.RawSQL = sql;
  auto out = sqlengine::Interpolate(macros, q);
  return {out.sql, out.err ? out.err.message() : ""};
}

TEST(DialectMacros, SqlPerDialect) {
  struct Case {
    Dialect dialect;
    const char* macro;
    const char* want;
  };
  // SQLite's text bounds are deliberately wide: 'T' sorts after a space and '~' after digits, '.'
  // and 'Z', so '2024-03-02T01:00:00~' admits both ways of writing a time. It also lets through
  // later times of that day written with a space, which the julianday comparison then cuts off.
  // The doubled modulo in the buckets rounds down before 1970 too: for -1 and 3600, (-1 % 3600 +
  // 3600) % 3600 is 3599, and -1 - 3599 gives -3600, where a single modulo would give 0. SQL
  // Server's bucket adds days and seconds separately because DATEADD takes an int.
  const Case cases[] = {
      // SQLite: a text range on the column for its index, then the instants exactly.
      {Dialect::SQLite, "$__timeFilter(ts)",
       "(ts >= '2024-03-01 23:00:00' AND ts <= '2024-03-02T01:00:00~' AND julianday(ts) BETWEEN "
       "julianday('2024-03-01 23:00:00') AND julianday('2024-03-02 01:00:00.250'))"},
      {Dialect::SQLite, "$__timeFrom(ts)",
       "(ts >= '2024-03-01 23:00:00' AND julianday(ts) >= julianday('2024-03-01 23:00:00'))"},
      {Dialect::SQLite, "$__timeTo(ts)",
       "(ts <= '2024-03-02T01:00:00~' AND julianday(ts) <= julianday('2024-03-02 01:00:00.250'))"},
      {Dialect::SQLite, "$__timeGroup(ts, day)",
       "CAST(strftime('%d', ts) AS INTEGER),CAST(strftime('%m', ts) AS INTEGER),"
       "CAST(strftime('%Y', ts) AS INTEGER)"},
      {Dialect::SQLite, "$__timeBucket(ts, '1h')",
       "datetime((CAST(strftime('%s', ts) AS INTEGER) - ((CAST(strftime('%s', ts) AS INTEGER)) "
       "% 3600 + 3600) % 3600), 'unixepoch')"},
      {Dialect::SQLite, "$__unixEpochBucket(t, 30s)",
       "(CAST(t AS INTEGER) - ((CAST(t AS INTEGER)) % 30 + 30) % 30)"},
      // PostgreSQL: timestamptz literals.
      {Dialect::Postgres, "$__timeFilter(ts)",
       "ts >= '2024-03-01T23:00:00Z'::timestamptz AND ts <= "
       "'2024-03-02T01:00:00.250Z'::timestamptz"},
      {Dialect::Postgres, "$__timeFrom(ts)", "ts >= '2024-03-01T23:00:00Z'::timestamptz"},
      {Dialect::Postgres, "$__timeTo(ts)", "ts <= '2024-03-02T01:00:00.250Z'::timestamptz"},
      {Dialect::Postgres, "$__timeGroup(ts, month)",
       "extract(month from ts),extract(year from ts)"},
      {Dialect::Postgres, "$__timeBucket(ts, 5m)",
       "date_bin('300 seconds', ts, '1970-01-01 00:00:00+00')"},
      {Dialect::Postgres, "$__timeBucket(ts)",
       "date_bin('300 seconds', ts, '1970-01-01 00:00:00+00')"},
      {Dialect::Postgres, "$__unixEpochBucket(t, '1d')", "floor(t / 86400.0) * 86400"},
      // MySQL and MariaDB: DATETIME literals of the zone, buckets in whole microseconds.
      {Dialect::MySQL, "$__timeFilter(ts)",
       "ts >= '2024-03-01 23:00:00' AND ts <= '2024-03-02 01:00:00.250'"},
      {Dialect::MySQL, "$__timeFrom(ts)", "ts >= '2024-03-01 23:00:00'"},
      {Dialect::MySQL, "$__timeTo(ts)", "ts <= '2024-03-02 01:00:00.250'"},
      {Dialect::MySQL, "$__timeGroup(ts, minute)",
       "minute(ts),hour(ts),dayofmonth(ts),month(ts),year(ts)"},
      {Dialect::MySQL, "$__timeBucket(ts, \"30s\")",
       "DATE_ADD(TIMESTAMP '1970-01-01 00:00:00', INTERVAL ((TIMESTAMPDIFF(MICROSECOND, "
       "TIMESTAMP '1970-01-01 00:00:00', ts) - ((TIMESTAMPDIFF(MICROSECOND, TIMESTAMP "
       "'1970-01-01 00:00:00', ts)) % 30000000 + 30000000) % 30000000) DIV 1000000) SECOND)"},
      {Dialect::MySQL, "$__unixEpochBucket(t, 1h)", "floor(t / 3600.0) * 3600"},
      // SQL Server: the defaults compare and group in its own forms.
      {Dialect::SQLServer, "$__timeFilter(ts)",
       "ts >= '2024-03-01T23:00:00Z' AND ts <= '2024-03-02T01:00:00Z'"},
      {Dialect::SQLServer, "$__timeGroup(ts, year)", "datepart(year, ts)"},
      {Dialect::SQLServer, "$__timeBucket(ts, 1h)",
       "DATEADD(second, (DATEDIFF_BIG(second, '19700101', ts) - ((DATEDIFF_BIG(second, "
       "'19700101', ts)) % 3600 + 3600) % 3600) % 86400, DATEADD(day, "
       "(DATEDIFF_BIG(second, '19700101', ts) - ((DATEDIFF_BIG(second, '19700101', ts)) % 3600 "
       "+ 3600) % 3600) / 86400, CAST('19700101' AS datetime2)))"},
      {Dialect::SQLServer, "$__unixEpochBucket(t, 1h)", "(t - ((t) % 3600 + 3600) % 3600)"},
  };
  for (const Case& c : cases) {
    // The same macro appears under several dialects, so the trace names both.
    SCOPED_TRACE(std::string(DialectName(c.dialect)) + " " + c.macro);
    Expanded got = Expand(c.dialect, c.macro);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.sql, c.want);
  }
}

// A fill, the bucket macros' third argument, is the engine's: the SQL stays what it is without.
TEST(DialectMacros, BucketsWriteTheSameSqlWithAFill) {
  // Generic is left out because it has no bucket macros: the text would stay as written, fill
  // included, and the two sides would differ.
  for (Dialect d : {Dialect::SQLite, Dialect::Postgres, Dialect::MySQL, Dialect::SQLServer}) {
    for (auto zone : {core::TimeZone::UTC(), core::TimeZone::Fixed(3600)}) {
      SCOPED_TRACE(std::string(DialectName(d)) + " " + zone->Name());
      for (const char* fill : {"NULL", "previous", "0", "'-1.5'"}) {
        // The braces take either nothing or a whole third argument with its comma:
        // "$__timeBucket(ts, '1h')" against "$__timeBucket(ts, '1h', 0)".
        for (const char* macro : {"$__timeBucket(ts, '1h'{})", "$__unixEpochBucket(t, 5m{})"}) {
          // The pattern comes from a loop variable, so fmt::runtime is needed to pass it as a
          // format string. Both expansions use the same zone, so only the fill can make them
          // differ.
          const Expanded plain =
              Expand(d, fmt::format(fmt::runtime(macro), ""), RangeQuery(), zone);
          const Expanded filled = Expand(
              d, fmt::format(fmt::runtime(macro), fmt::format(", {}", fill)), RangeQuery(), zone);
          EXPECT_EQ(filled.err, "");
          EXPECT_EQ(filled.sql, plain.sql) << fill;
        }
      }
    }
  }
}

// The epoch macros are the same plain numbers in every dialect that has them.
TEST(DialectMacros, UnixEpochMacros) {
  for (Dialect d : {Dialect::SQLite, Dialect::Postgres, Dialect::MySQL, Dialect::SQLServer}) {
    SCOPED_TRACE(DialectName(d));
    // The range ends at 01:00:00.250, and the fraction is dropped: the upper bound is 1709341200,
    // 7200 seconds after the lower one.
    EXPECT_EQ(Expand(d, "$__unixEpochFilter(t)").sql, "t >= 1709334000 AND t <= 1709341200");
    // Empty parentheses and the bare name are both accepted, the latter even at the end of the
    // text.
    EXPECT_EQ(Expand(d, "$__unixEpochFrom() $__unixEpochTo").sql, "1709334000 1709341200");
  }
}

TEST(DialectMacros, GenericIsTheDefaultsUnchanged) {
  EXPECT_TRUE(DialectMacros(Dialect::Generic, core::TimeZone::UTC()).empty());
  // The filter comes from the defaults. The bucket macro is in neither table, so its text passes
  // through untouched.
  EXPECT_EQ(Expand(Dialect::Generic, "$__timeFilter(ts) $__timeBucket(ts, 1h)").sql,
            "ts >= '2024-03-01T23:00:00Z' AND ts <= '2024-03-02T01:00:00Z' "
            "$__timeBucket(ts, 1h)");
}

TEST(DialectMacros, Errors) {
  struct Case {
    Dialect dialect;
    const char* macro;
    const char* want;
  };
  // The cases also fix the order of the checks: with both a bad interval and a bad fill, "5x" is
  // reported. Messages quote the argument as written, so '0s' keeps its quotes. An empty argument
  // after a comma counts as given and is refused; it doesn't fall back to the query's interval.
  const Case cases[] = {
      {Dialect::SQLite, "$__timeFilter(a, b)",
       "unexpected number of arguments: expected 1 argument, received 2"},
      {Dialect::Postgres, "$__timeGroup(ts)",
       "unexpected number of arguments: expected 2 arguments, received 1"},
      {Dialect::MySQL, "$__timeBucket(ts, 1h, 0, x)",
       "unexpected number of arguments: expected 1, 2 or 3 arguments, received 4"},
      {Dialect::SQLServer, "$__unixEpochBucket(t, 1h, sometimes)", "invalid fill \"sometimes\""},
      {Dialect::Postgres, "$__timeBucket(ts, 5x, sometimes)", "invalid interval \"5x\""},
      {Dialect::MySQL, "$__unixEpochFrom(ts)",
       "unexpected number of arguments: expected 0 arguments, received 1"},
      {Dialect::Postgres, "$__unixEpochFilter(a, b)",
       "unexpected number of arguments: expected 1 argument, received 2"},
      {Dialect::SQLite, "$__timeBucket(ts, 5x)", "invalid interval \"5x\""},
      {Dialect::SQLite, "$__timeBucket(ts, '0s')", "invalid interval \"'0s'\""},
      {Dialect::Postgres, "$__timeBucket(ts, 1.5h)", "invalid interval \"1.5h\""},
      {Dialect::Postgres, "$__unixEpochBucket(ts, )", "invalid interval \"\""},
      {Dialect::MySQL, "$__timeBucket(ts, 99999999999d)", "invalid interval \"99999999999d\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.macro);
    Expanded got = Expand(c.dialect, c.macro);
    EXPECT_EQ(got.err, c.want);
  }
  sqlengine::Query q = RangeQuery();
  q.RawSQL = "$__timeGroup(ts)";
  auto macros = DialectMacros(Dialect::Postgres, core::TimeZone::UTC());
  // Calls the macro directly, under its name without the "$__" and with its arguments already
  // split, to check which error it returns and not just the message.
  auto res = macros.at("timeGroup")(q, {"ts"});
  EXPECT_TRUE(core::Is(res.error(), sqlengine::ErrorBadArgumentCount));
}

// Without an interval argument a bucket is the query's own interval, at least one second.
TEST(DialectMacros, WithoutAnIntervalTheQuerysOwn) {
  sqlengine::Query q = RangeQuery();
  // 200 ms is below the minimum, so the bucket is raised to one second.
  q.Interval = std::chrono::milliseconds(200);
  EXPECT_EQ(Expand(Dialect::Postgres, "$__timeBucket(ts)", q).sql,
            "date_bin('1 seconds', ts, '1970-01-01 00:00:00+00')");
}

// Range ends beyond the years a database's types hold are written at their end, as valid SQL.
TEST(DialectMacros, FarRangesAreClampedToTheDatabasesYears) {
  sqlengine::Query q;
  // The extreme millisecond values lie some 292 million years either side of 1970, far outside
  // what the databases hold.
  q.TimeRange.From = core::Time::FromUnixMilli(INT64_MIN);
  q.TimeRange.To = core::Time::FromUnixMilli(INT64_MAX);
  EXPECT_EQ(Expand(Dialect::MySQL, "$__timeFilter(ts)", q).sql,
            "ts >= '0001-01-01 00:00:00' AND ts <= '9999-12-31 23:59:59.999'");
  // The upper limit depends on the dialect: year 294276 here, 9999 for MySQL and SQLite.
  EXPECT_EQ(Expand(Dialect::Postgres, "$__timeFilter(ts)", q).sql,
            "ts >= '0001-01-01T00:00:00Z'::timestamptz AND ts <= "
            "'294276-12-31T23:59:59.999Z'::timestamptz");
  EXPECT_EQ(Expand(Dialect::SQLite, "$__timeTo(ts)", q).sql,
            "(ts <= '9999-12-31T23:59:59~' AND julianday(ts) <= julianday('9999-12-31 "
            "23:59:59.999'))");
  // Epoch numbers aren't clamped. INT64_MIN ms is -9223372036854775.808 s, and the expected ...776
  // shows rounding down; cutting towards zero would give ...775.
  EXPECT_EQ(Expand(Dialect::SQLite, "$__unixEpochFrom()", q).sql, "-9223372036854776");
}

TEST(Dialect, NamesAndProducts) {
  EXPECT_EQ(DialectNamed("sqlite"), Dialect::SQLite);
  EXPECT_EQ(DialectNamed("postgres"), Dialect::Postgres);
  EXPECT_EQ(DialectNamed("mysql"), Dialect::MySQL);
  EXPECT_EQ(DialectNamed("sqlserver"), Dialect::SQLServer);
  EXPECT_EQ(DialectNamed("generic"), Dialect::Generic);
  // Names match exactly, case included. An unknown or empty name gives nullopt, so it can be told
  // apart from an explicit "generic".
  EXPECT_EQ(DialectNamed(""), std::nullopt);
  EXPECT_EQ(DialectNamed("SQLite"), std::nullopt);
  struct Case {
    const char* product;
    Dialect dialect;
  };
  // Unlike DialectNamed, a product lookup has no empty result: an unrecognised or empty product
  // falls back to Generic. MariaDB shares MySQL's dialect.
  for (Case c : {Case{"SQLite", Dialect::SQLite}, Case{"PostgreSQL", Dialect::Postgres},
                 Case{"MySQL", Dialect::MySQL}, Case{"MariaDB", Dialect::MySQL},
                 Case{"Microsoft SQL Server", Dialect::SQLServer}, Case{"Oracle", Dialect::Generic},
                 Case{"", Dialect::Generic}}) {
    SCOPED_TRACE(c.product);
    EXPECT_EQ(DialectOfProduct(c.product), c.dialect);
  }
}

}  // namespace
}  // namespace orbiq::plugin
