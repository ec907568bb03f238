/*
 * Checks how ParseOptions turns a plugin-host argument list into global options plus an ordered
 * list of calls. Each test sends a literal argument list through the parse helper, then checks
 * either the filled Options or the error text. The passing cases are mostly about scope: global
 * options are accepted before, between and after the calls, while query and resource options apply
 * to the call they follow. The failing cases share one table, where a null message means that only
 * the start of the text is compared.
 */
#include "options.h"

#include <gtest/gtest.h>

namespace orbiq::pluginhost {
namespace {

// The vector parameter lets a test write its arguments as a braced list of literals. No program
// name goes in front: the first element is already an argument.
core::Result<Options> parse(std::vector<std::string> args) { return ParseOptions(args); }

TEST(ParseOptions, ReadsGlobalOptionsAnywhereAndCallOptionsAfterTheirCall) {
  auto o = parse({"--plugin",
                  "build/dist",
                  "health",
                  "--settings",
                  "s.json",
                  "query",
                  "--query",
                  "a.json",
                  "--from",
                  "2024-01-01T00:00:00Z",
                  "--to",
                  "2024-01-01T06:00:00Z",
                  "--interval-ms",
                  "60000",
                  "--max-data-points",
                  "500",
                  "--query",
                  "b.json",
                  "--plot",
                  "--uid",
                  "u1",
                  "--id",
                  "7",
                  "resource",
                  "tables?x=1",
                  "--body",
                  "b.json",
                  "metrics",
                  "--mtls",
                  "--start-timeout",
                  "5"});
  // ASSERT rather than EXPECT: the lines below dereference o, which holds options only after a
  // successful parse.
  ASSERT_TRUE(o.ok()) << o.error().message();
  EXPECT_EQ(o->plugin, "build/dist");
  EXPECT_TRUE(o->mtls);
  EXPECT_EQ(o->startTimeoutSeconds, 5);
  // --settings stands after "health", --uid and --id among the query's options and --mtls after
  // "metrics", yet each of them lands in the top-level Options.
  EXPECT_EQ(o->settingsFile, "s.json");
  EXPECT_EQ(o->uid, "u1");
  EXPECT_EQ(o->id, 7);
  // Must stop the test on a mismatch, since the indexing below would run past the end of a shorter
  // list.
  ASSERT_EQ(o->calls.size(), 4u);
  EXPECT_EQ(o->calls[0].kind, CallKind::Health);

  const QueryCall& q = o->calls[1].query;
  EXPECT_EQ(o->calls[1].kind, CallKind::Query);
  // A repeated --query appends in the order given, even with other options in between.
  EXPECT_EQ(q.queryFiles, (std::vector<std::string>{"a.json", "b.json"}));
  // 1704067200 is 2024-01-01T00:00:00Z in Unix seconds; --to lies 6 * 3600 = 21600 seconds later.
  EXPECT_EQ(q.from->UnixSeconds(), 1704067200);
  EXPECT_EQ(q.to->UnixSeconds(), 1704067200 + 6 * 3600);
  EXPECT_EQ(q.intervalMs, 60000);
  EXPECT_EQ(q.maxDataPoints, 500);
  EXPECT_TRUE(q.output.plot);
  EXPECT_TRUE(q.output.table);  // charts come under the tables

  EXPECT_EQ(o->calls[2].kind, CallKind::Resource);
  // The "=" inside the operand does not split it: the path keeps its query string whole.
  EXPECT_EQ(o->calls[2].resource.path, "tables?x=1");
  EXPECT_EQ(o->calls[2].resource.bodyFile, "b.json");
  EXPECT_EQ(o->calls[2].resource.method, "POST");  // a body without a method
  EXPECT_EQ(o->calls[3].kind, CallKind::Metrics);
}

TEST(ParseOptions, StandaloneAddressNeedsNoDataSourceForMetrics) {
  // Covers both spellings of an option's value, "--address=:4321" here and two separate arguments
  // below.
  auto o = parse({"--address=:4321", "metrics"});
  ASSERT_TRUE(o.ok()) << o.error().message();
  EXPECT_EQ(o->address, ":4321");
  o = parse({"--address", ":4321", "resource", "/x", "--method", "DELETE", "--settings", "s"});
  ASSERT_TRUE(o.ok()) << o.error().message();
  // A method given by name is kept as it is, here without a body.
  EXPECT_EQ(o->calls[0].resource.method, "DELETE");
}

TEST(ParseOptions, EachQueryCallKeepsItsOwnOutput) {
  auto o = parse({"--plugin", "p", "--settings", "s", "query", "--summary", "--out", "runs/a",
                  "query", "--out", "runs/b", "query", "--plot"});
  ASSERT_TRUE(o.ok()) << o.error().message();
  // Refers into o, so o must not be assigned again while first is in use.
  const QueryOutput& first = o->calls[0].query.output;
  EXPECT_TRUE(first.summary);
  EXPECT_EQ(first.outDir, "runs/a");
  // --summary switches the table output off; the first test shows it on for a query with --plot.
  EXPECT_FALSE(first.table);
  EXPECT_EQ(o->calls[1].query.output.outDir, "runs/b");
  EXPECT_FALSE(o->calls[1].query.output.summary);
  // A call without --out has an empty folder and inherits none from the calls before it.
  EXPECT_EQ(o->calls[2].query.output.outDir, "");
}

// Several rows are wrong in more than one way, so the table also fixes which mistake is reported:
// a query ending in a bare "--query" lacks --settings too, yet the message is about the missing
// value. Mistakes in single arguments come before checks on the whole command line.
TEST(ParseOptions, ExplainsUsageErrors) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"health", "--settings", "s"}, "give either --plugin or --address"},
      {{"--plugin", "p", "--address", ":1", "metrics"}, "give either --plugin or --address"},
      {{"--address", ":1", "--mtls", "metrics"},
       "--mtls needs --plugin: a standalone server speaks plain TCP"},
      {{"--plugin", "p"}, "no call given (health, query, resource, metrics)"},
      {{"--plugin", "p", "health"}, "--settings is required for health, query and resource calls"},
      {{"--plugin", "p", "--table", "query"},
       "--table belongs to a query call: put it after \"query\""},
      {{"--plugin", "p", "health", "--query", "q.json"},
       "--query belongs to a query call: put it after \"query\""},
      {{"--plugin", "p", "query", "--body", "b"},
       "--body belongs to a resource call: put it after \"resource PATH\""},
      {{"--plugin", "p", "resource"}, "resource needs a PATH"},
      {{"--plugin", "p", "resource", "--method", "GET"}, "resource needs a PATH"},
      {{"--plugin", "p", "query", "--from", "yesterday"}, nullptr},  // the time reader's text
      {{"--plugin", "p", "query", "--interval-ms", "1m"}, "invalid value for --interval-ms: 1m"},
      {{"--plugin", "p", "query", "--query"}, "missing value for --query"},
      {{"--plugin", "p", "--id=x", "metrics"}, "invalid value for --id: x"},
      {{"--plugin", "p", "--mtls=false", "metrics"}, "--mtls takes no value"},
      {{"--plugin", "p", "--start-timeout", "0", "metrics"}, "--start-timeout must be positive"},
      {{"--plugin", "p", "--verbose", "metrics"}, "unknown option --verbose"},
      {{"--plugin", "p", "--summary", "query"},
       "--summary belongs to a query call: put it after \"query\""},
      {{"--plugin", "p", "--settings", "s", "query", "--summary", "--plot"},
       "--summary prints no frames: leave out --table and --plot"},
      {{"--plugin", "p", "--settings", "s", "query", "--out", ""}, "--out needs a folder"},
      // Both calls would write A-0.arrow into the same folder.
      {{"--plugin", "p", "--settings", "s", "query", "--out", "runs", "query", "--out", "./runs/"},
       "two query calls write into ./runs/: give each its own --out"},
  };
  for (const auto& c : cases) {
    // All rows share the assertions below, so the trace is what tells which argument list failed.
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto o = parse(c.args);
    // A row that parses ends the whole test here, because reading error() needs a failed result.
    ASSERT_FALSE(o.ok());
    if (c.error) {
      EXPECT_EQ(o.error().message(), c.error);
    } else {
      // rfind with position 0 can match only at the start, which makes this a prefix test; what
      // follows is the time reader's own wording.
      EXPECT_EQ(o.error().message().rfind("invalid time yesterday: ", 0), 0u)
          << o.error().message();
    }
  }
}

TEST(ParseOptions, HelpWinsOverEverythingElse) {
  auto o = parse({"--bogus-later-ignored", "-h"});
  ASSERT_FALSE(o.ok());  // options are read in order: the unknown one comes first
  // No plugin, address or call is given, so help also skips the checks for a complete command
  // line.
  o = parse({"--help", "--bogus"});
  ASSERT_TRUE(o.ok());
  EXPECT_TRUE(o->help);
}

}  // namespace
}  // namespace orbiq::pluginhost
