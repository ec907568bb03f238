/*
 * Pins down how macros in SQL text are found, split into arguments and replaced. The Interpolate
 * tests pass a query with a fixed range, table and column through the default macros, or through a
 * changed copy of them, and check the resulting text, the error or both. getMacroMatches and
 * parseArgs are then tested directly for the same rules: a nested comma does not split, and a bare
 * name has one empty argument.
 */
#include "sqlengine/macros.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/time.h"

namespace orbiq::sqlengine {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The expected strings below spell out these values, so changing the range, metrics or cpu here
// breaks them. Tests that need another range overwrite TimeRange on the returned copy.
Query queryWithRange(std::string sql) {
  Query q;
  q.RawSQL = std::move(sql);
  q.TimeRange.From = core::Time::FromUTC(2024, 3, 1, 9, 0, 0);
  q.TimeRange.To = core::Time::FromUTC(2024, 3, 1, 10, 0, 0);
  q.Table = "metrics";
  q.Column = "cpu";
  return q;
}

TEST(InterpolateTest, ExpandsTheDefaultMacros) {
  struct Case {
    std::string sql, want;
  };
  // A bare macro has one empty argument, so $__timeFilter writes nothing before its operators, yet
  // the blanks stay. $__timeGroup lists its unit and each larger one up to year: day gives day,
  // month, year. A unit it does not know, such as 5m or Hour (case matters), gives empty text and
  // no error. The first argument keeps its blanks and the last loses them, hence the two blanks in
  // "datepart(hour,  ts )".
  const std::vector<Case> cases = {
      {"SELECT * FROM t WHERE $__timeFilter(time)",
       "SELECT * FROM t WHERE time >= '2024-03-01T09:00:00Z' AND time <= '2024-03-01T10:00:00Z'"},
      {"$__timeFilter", " >= '2024-03-01T09:00:00Z' AND  <= '2024-03-01T10:00:00Z'"},
      {"$__timeFrom(ts) x", "ts >= '2024-03-01T09:00:00Z' x"},
      {"$__timeTo(ts)", "ts <= '2024-03-01T10:00:00Z'"},
      {"$__timeGroup(ts, day)", "datepart(day, ts),datepart(month, ts),datepart(year, ts)"},
      {"$__timeGroup(ts, minute)",
       "datepart(minute, ts),datepart(hour, ts),datepart(day, ts),datepart(month, ts),"
       "datepart(year, ts)"},
      {"$__timeGroup(ts, year)", "datepart(year, ts)"},
      {"[$__timeGroup(time, 5m)] [$__timeGroup(time, Hour)]", "[] []"},
      {"$__timeGroup( ts , hour)",
       "datepart(hour,  ts ),datepart(day,  ts ),datepart(month,  ts ),datepart(year,  ts )"},
      {"$__timeFilter(coalesce(a, b))",
       "coalesce(a, b) >= '2024-03-01T09:00:00Z' AND coalesce(a, b) <= '2024-03-01T10:00:00Z'"},
      {"SELECT $__column FROM $__table", "SELECT cpu FROM metrics"},
      {"$__timeFromX $__other $__interval", "$__timeFromX $__other $__interval"},
      {"a $__timeTo(t) b $__timeTo(t)",
       "a t <= '2024-03-01T10:00:00Z' b t <= '2024-03-01T10:00:00Z'"},
      {"$__table(ignored, args)", "metrics"},
      // Tabs and line breaks may stand between the name and its "(".
      {"$__timeTo\n(t)", "t <= '2024-03-01T10:00:00Z'"},
      {"$__timeGroup\t(ts, year)", "datepart(year, ts)"},
      // Any other character ends a bare macro; the SQL after it is left alone.
      {"SELECT $__column,max(value) FROM $__table", "SELECT cpu,max(value) FROM metrics"},
      {"SELECT $__column||upper(x), $__table.f(y)", "SELECT cpu||upper(x), metrics.f(y)"},
      {"SELECT $__column\nFROM $__table WHERE f(x)", "SELECT cpu\nFROM metrics WHERE f(x)"},
      {"WHERE $__timeFilter;SELECT f(x)",
       "WHERE  >= '2024-03-01T09:00:00Z' AND  <= '2024-03-01T10:00:00Z';SELECT f(x)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Interpolated got = Interpolate(DefaultMacros(), queryWithRange(c.sql));
    EXPECT_FALSE(got.err) << got.err.message();
    EXPECT_EQ(got.sql, c.want);
  }
}

TEST(InterpolateTest, WritesTimesInUTC) {
  Query q = queryWithRange("$__timeFrom(t)");
  // In(3600) changes the offset and not the instant. The text ends in Z, so writing the local
  // clock time would name a moment one hour late.
  q.TimeRange.From = core::Time::FromUTC(2024, 3, 1, 9, 30, 0).In(3600);  // 10:30 at +01:00
  EXPECT_EQ(Interpolate(DefaultMacros(), q).sql, "t >= '2024-03-01T09:30:00Z'");
}

// Every year a wire millisecond count can carry, including the ends of the nanosecond range and
// the largest counts, is written as it is.
TEST(InterpolateTest, WritesFarYearsExactly) {
  struct Case {
    core::Time from, to;
    std::string want;
  };
  // The 1677 and 2262 dates lie just outside what a signed 64-bit nanosecond count from 1970 can
  // hold, so a conversion through nanoseconds would overflow. The last pair drops its fraction:
  // INT64_MAX ends in 807 milliseconds, and 07:12:55.807 is written as 07:12:55.
  const std::vector<Case> cases = {
      {core::Time::FromUTC(1, 1, 1), core::Time::FromUTC(1, 12, 31, 23, 59, 59),
       "t >= '0001-01-01T00:00:00Z' AND t <= '0001-12-31T23:59:59Z'"},
      {core::Time::FromUTC(1677, 9, 21), core::Time::FromUTC(2262, 4, 12),
       "t >= '1677-09-21T00:00:00Z' AND t <= '2262-04-12T00:00:00Z'"},
      {core::Time::FromUTC(9999, 1, 1), core::Time::FromUTC(12000, 1, 1),
       "t >= '9999-01-01T00:00:00Z' AND t <= '12000-01-01T00:00:00Z'"},
      {core::Time::FromUnixMilli(INT64_MIN), core::Time::FromUnixMilli(INT64_MAX),
       "t >= '-292275055-05-16T16:47:04Z' AND t <= '292278994-08-17T07:12:55Z'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Query q = queryWithRange("$__timeFilter(t)");
    // Local() gives the bounds the zone of the machine, so the result must be the same wherever
    // the test runs.
    q.TimeRange.From = c.from.Local();
    q.TimeRange.To = c.to.Local();
    EXPECT_EQ(Interpolate(DefaultMacros(), q).sql, c.want);
  }
}

TEST(InterpolateTest, ReportsArgumentErrorsWithThePartialText) {
  struct Case {
    std::string sql, wantError;
    bool badCount;
  };
  // badCount separates a wrong number of arguments, which callers can test for with
  // ErrorBadArgumentCount, from an argument list that never closes. In the second case
  // $__timeFrom() passes with one empty argument, and the error comes from the later occurrence.
  const std::vector<Case> cases = {
      {"$__timeFilter(a, b)", "unexpected number of arguments: expected 1 argument, received 2",
       true},
      {"$__timeFrom()x$__timeFrom(a,b)",
       "unexpected number of arguments: expected 1 argument, received 2", true},
      {"$__timeGroup(time)", "unexpected number of arguments: expected 2 arguments, received 1",
       true},
      // A blank before the "(" ends the macro at its bare name: one (empty) argument.
      {"$__timeGroup (ts, hour)",
       "unexpected number of arguments: expected 2 arguments, received 1", true},
      {"SELECT $__timeFilter(time", "unclosed argument list of macro \"$__timeFilter\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Interpolated got = Interpolate(DefaultMacros(), queryWithRange(c.sql));
    EXPECT_EQ(got.err.message(), c.wantError);
    EXPECT_EQ(core::Is(got.err, ErrorBadArgumentCount), c.badCount);
  }
}

// Each nested $__timeFilter writes its argument twice, so the text doubles with every level:
// the expansion stops with an error instead of taking the process's memory.
TEST(InterpolateTest, NestedMacrosStopAtTheSizeLimit) {
  std::string sql = "x";
  // Each level adds 15 bytes, so 24 levels make 361 bytes of SQL. Expanded in full it would hold
  // 2^24, about 16.8 million, copies of x, while the bound checked below is 64 * 361 + 1048576 =
  // 1071680 bytes.
  for (int i = 0; i < 24; ++i) sql = "$__timeFilter(" + sql + ")";
  Interpolated got = Interpolate(DefaultMacros(), queryWithRange(sql));
  EXPECT_EQ(got.err.message(), "macro expansion of " + std::to_string(sql.size()) +
                                   " bytes of SQL exceeds its size limit");
  EXPECT_LE(got.sql.size(), 64 * sql.size() + (size_t{1} << 20));

  // A few levels stay well inside the limit.
  Interpolated shallow =
      Interpolate(DefaultMacros(), queryWithRange("$__timeFrom($__timeFrom(x))"));
  EXPECT_FALSE(shallow.err) << shallow.err.message();
  EXPECT_EQ(shallow.sql, "x >= '2024-03-01T09:00:00Z' >= '2024-03-01T09:00:00Z'");
}

// Many occurrences of one macro are an ordinary (if large) query and expand in full.
TEST(InterpolateTest, ManyOccurrencesExpand) {
  std::string sql, want;
  // Each occurrence has its own argument, so a replacement put in the wrong place shows up in the
  // comparison.
  for (int i = 0; i < 2000; ++i) {
    sql += "$__timeTo(c" + std::to_string(i) + ") OR ";
    want += "c" + std::to_string(i) + " <= '2024-03-01T10:00:00Z' OR ";
  }
  Interpolated got = Interpolate(DefaultMacros(), queryWithRange(sql));
  EXPECT_FALSE(got.err) << got.err.message();
  // EXPECT_TRUE keeps a failure from printing two strings of tens of thousands of characters.
  EXPECT_TRUE(got.sql == want) << "expanded to " << got.sql.size() << " bytes";
}

TEST(InterpolateTest, DriverMacrosReplaceAndExtendDefaults) {
  Macros macros = DefaultMacros();
  // A function stored under an existing name takes the place of the default. The key is written
  // without the $__ prefix.
  macros["table"] = [](const Query&, const std::vector<std::string>&) {
    return core::Result<std::string>(std::string("custom_table"));
  };
  macros["echo"] = [](const Query& q, const std::vector<std::string>& args) {
    // The function sees the text as expanded so far.
    return core::Result<std::string>(args[0] + "|" + std::to_string(q.RawSQL.size()));
  };
  macros["broken"] = [](const Query&, const std::vector<std::string>&) {
    return core::Result<std::string>(core::NewError("boom"));
  };
  // The SQL is 19 characters long. Had table run first, echo would have seen "custom_table
  // $__echo(x)" and reported 23.
  Interpolated got = Interpolate(macros, queryWithRange("$__table $__echo(x)"));
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.sql, "custom_table x|19") << "echo runs before table (name order)";

  // An error from a macro function ends the expansion and comes back unchanged, together with the
  // text reached so far.
  got = Interpolate(macros, queryWithRange("$__table $__broken"));
  EXPECT_EQ(got.err.message(), "boom");
  EXPECT_EQ(got.sql, "$__table $__broken") << "macros run in name order; broken comes first";
}

TEST(GetMacroMatchesTest, FindsOccurrencesAndArguments) {
  auto matches = getMacroMatches("a $__timeGroup(ts, f(x, y)) b $__timeGroup c", "timeGroup");
  ASSERT_TRUE(matches.ok());
  ASSERT_EQ(matches->size(), 2u);
  EXPECT_EQ((*matches)[0].Name, "$__timeGroup(ts, f(x, y))");
  EXPECT_THAT((*matches)[0].Args, ElementsAre("ts", "f(x, y)"));
  EXPECT_EQ((*matches)[1].Name, "$__timeGroup");
  EXPECT_THAT((*matches)[1].Args, ElementsAre(""));

  // An unbalanced ")" before any "(" ends the macro at the bare name.
  matches = getMacroMatches("$__timeTo)x(", "timeTo");
  ASSERT_TRUE(matches.ok());
  EXPECT_EQ((*matches)[0].Name, "$__timeTo");

  // No occurrence is a success with an empty list. An error is kept for a name that does not form
  // a valid pattern, like bad( with its open group.
  EXPECT_TRUE(getMacroMatches("nothing here", "timeTo")->empty());
  EXPECT_FALSE(getMacroMatches("x", "bad(").ok()) << "names are pattern text";
}

TEST(ParseArgsTest, SplitsOnTopLevelCommasAndTrimsOnlyTheLast) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  // Empty text gives one empty argument, not none. Trimming the last argument removes the no-break
  // space as well as the tab.
  const std::vector<Case> cases = {
      {"", {""}},
      {"a", {"a"}},
      {" a , b ", {" a ", "b"}},
      {"f(a, b), c", {"f(a, b)", "c"}},
      {"'x,y'", {"'x", "y'"}},  // quotes mean nothing
      {"a,\t\u00a0", {"a", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(parseArgs(c.text), ElementsAreArray(c.want));
  }
}

}  // namespace
}  // namespace orbiq::sqlengine
