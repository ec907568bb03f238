/*
 * Runs queries through the whole engine, from the query JSON through macros, pool choice,
 * statement and row reading to the finished frames, with fakes in place of the database. A test
 * first sets the adapter's settings and hooks, then creates the engine, runs requests and checks
 * the responses by ref ID together with connect counts, log lines and elapsed time. Scripts run on
 * the engine's threads, so what they share with the test is atomic, under a mutex or passed
 * through futures. The tests with blocked calls release them before they end, then poll until the
 * engine has caught up.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "data/field.h"
#include "data/frame_meta.h"
#include "sqlengine/datasource.h"
#include "support/engine_fakes.h"
#include "support/eventually.h"
#include "support/time_series_cases.h"

namespace orbiq::sqlengine {
namespace {

using testing::column;
using testing::dataQuery;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::newEngine;
using testing::requestFor;
using testing::settingsWithUID;
using testing::TestAdapter;
using Sets = std::vector<sqldb::FakeResultSet>;
using SetsResult = core::Result<Sets>;

const backend::DataSourceInstanceSettings kSettings = settingsWithUID("ds");

// A long time series: (time, host, value), two hosts, host b missing at t2.
Sets longSeries() {
  // The third member of a result set is the error that ends its reading; it is empty here, so the
  // rows end normally.
  sqldb::FakeResultSet set{sqldb::FakeColumns({"time", "host", "value"}), {}, {}};
  core::Time t1 = core::Time::FromUTC(2024, 3, 1, 9), t2 = core::Time::FromUTC(2024, 3, 1, 9, 1);
  // Widened, these three rows become two, with the fields time, value of a and value of b. The
  // cell for b at the second time has no source row, which is the gap the fill mode test looks at.
  set.rows = {
      {t1, data::Bytes{"a"}, 1.0}, {t1, data::Bytes{"b"}, 2.0}, {t2, data::Bytes{"a"}, 3.0}};
  return {set};
}

// Rows that report an error before any row is read.
class FailedRows : public sqldb::Rows {
 public:
  explicit FailedRows(core::Error err) : err_(std::move(err)) {}
  core::Result<std::vector<std::string>> Columns() override { return std::vector<std::string>{}; }
  core::Result<std::vector<sqldb::ColumnType>> ColumnTypes() override {
    return std::vector<sqldb::ColumnType>{};
  }
  // Reports the end of the rows at once, so the failure shows only to a reader that asks Err()
  // afterwards. Without that question the result would look like an empty set.
  bool Next() override { return false; }
  core::Error Scan(std::span<data::Value>) override { return err_; }
  bool NextResultSet() override { return false; }
  core::Error Err() override { return err_; }
  core::Error Close() override { return {}; }

 private:
  core::Error err_;
};

// Opening, pinging and starting the statement succeed here, so the first failure the engine can
// meet is the one carried by the rows.
class FailedRowsDriver : public sqldb::Driver {
 public:
  explicit FailedRowsDriver(core::Error err) : err_(std::move(err)) {}
  core::Result<std::unique_ptr<sqldb::Conn>> Open(const core::Context&, std::string_view) override {
    struct Conn : sqldb::Conn {
      core::Error err;
      core::Error Ping(const core::Context&) override { return {}; }
      core::Result<std::unique_ptr<sqldb::Rows>> Query(const core::Context&, std::string_view,
                                                       const std::vector<data::Value>&) override {
        return std::unique_ptr<sqldb::Rows>(new FailedRows(err));
      }
      core::Error Close() override { return {}; }
    };
    auto c = std::make_unique<Conn>();
    // The connection takes its own copy of the error and hands another to its rows, so neither
    // reaches back into the driver.
    c->err = err_;
    return std::unique_ptr<sqldb::Conn>(std::move(c));
  }

 private:
  core::Error err_;
};

// Holds what most query tests need. Settings and hooks are put on the adapter between construction
// and Create(), since Create() builds the data source. The log is declared before the data source
// that points to it, so it is destroyed after it.
struct Engine {
  std::shared_ptr<TestAdapter> adapter = std::make_shared<TestAdapter>();
  LogCapture log;
  std::shared_ptr<SQLDatasource> ds;
  void Create() { ds = newEngine(adapter, kSettings, &log); }
  // Expects the call as a whole to succeed; failures of single queries are looked up in the
  // response. If the call fails, the expectation records it and an empty response comes back, so
  // the error result is not dereferenced.
  backend::QueryDataResponse Run(std::vector<backend::DataQuery> queries,
                                 const core::Context& ctx = core::Context::Background()) {
    auto res = ds->QueryData(ctx, requestFor(kSettings, std::move(queries)));
    EXPECT_TRUE(res.ok()) << res.error().message();
    return res.ok() ? *res : backend::QueryDataResponse{};
  }
};

TEST(QueryDataTest, OneBadQueryDoesNotFailItsNeighbours) {
  Engine e;
  e.Create();
  auto res =
      e.Run({dataQuery("A", R"({"rawSql":"SELECT 1","format":1})"), dataQuery("B", "{not json"),
             dataQuery("C", R"({"rawSql":"SELECT 2","format":1})")});
  ASSERT_EQ(res.Responses.size(), 3u);
  for (std::string ref : {"A", "C"}) {
    const auto& dr = res.Responses.at(ref);
    EXPECT_FALSE(dr.Error);
    ASSERT_EQ(dr.Frames.size(), 1u);
    // The frame takes its name from the ref ID of its query, which also shows that the results
    // were not swapped between neighbours.
    EXPECT_EQ(dr.Frames[0]->Name, ref);
    EXPECT_EQ(dr.Frames[0]->Meta->PreferredVisualization, "table");
  }
  const auto& bad = res.Responses.at("B");
  EXPECT_TRUE(core::Is(bad.Error, ErrorJSON));
  EXPECT_THAT(bad.Frames, IsEmpty());
  // The first count proves that the bad query logged one error and its neighbours none; the second
  // that this one line is the JSON failure.
  EXPECT_EQ(e.log.Count("error"), 1u);
  EXPECT_EQ(e.log.Count("error", "error unmarshaling query JSON the Query Model"), 1u);
}

TEST(QueryDataTest, NoQueriesGiveAnEmptyResponse) {
  Engine e;
  e.Create();
  EXPECT_TRUE(e.Run({}).Responses.empty());
  EXPECT_EQ(e.log.Count("error"), 0u);
}

TEST(QueryDataTest, ErrorsSettingJoinsTheErrorsBesideTheCollectedResponse) {
  for (bool errors : {true, false}) {
    SCOPED_TRACE(errors);
    Engine e;
    e.adapter->settings.Errors = errors;
    e.Create();
    // A lone bracket is not valid JSON, so A and B fail while being parsed and C runs normally.
    const auto req = requestFor(kSettings, {dataQuery("A", "["), dataQuery("B", "["),
                                            dataQuery("C", R"({"rawSql":"q","format":1})")});
    QueryDataResult run = e.ds->RunQueries(core::Context::Background(), req);
    ASSERT_EQ(run.response.Responses.size(), 3u) << "every response is kept";
    EXPECT_TRUE(core::Is(run.response.Responses.at("A").Error, ErrorJSON));
    EXPECT_EQ(run.response.Responses.at("C").Frames.size(), 1u);
    EXPECT_FALSE(run.response.Responses.at("C").Error);
    // The setting decides only whether a joined error is returned next to the response. The errors
    // inside A and B are there either way.
    EXPECT_EQ(static_cast<bool>(run.err), errors);
    if (errors) {
      EXPECT_TRUE(run.err.isJoin());
      // One cause for each failing query, A and B; C adds none. The messages are joined by a line
      // break.
      EXPECT_EQ(run.err.causes().size(), 2u);
      EXPECT_THAT(run.err.message(), HasSubstr("\n"));
    }

    // The handler carries one of the two: the joined error when there is one.
    auto handled = e.ds->QueryData(core::Context::Background(), req);
    EXPECT_EQ(handled.ok(), !errors);
    if (!errors) {
      EXPECT_EQ(handled->Responses.size(), 3u);
    }
  }
}

TEST(QueryDataTest, ShapesResultsByFormat) {
  struct Case {
    std::string name, json;
    Sets rows;
    std::string wantVis;
    size_t wantFields;
    bool wantWide;
  };
  // Formats 1, 2 and 3 select table, logs and trace; a missing format and the unknown 7 both mean
  // time series. A time series without a time field is passed through unwidened rather than
  // refused. A table without rows still gives its field, whereas a time series without rows gives
  // the error frame tested further down.
  const std::vector<Case> cases = {
      {"table", R"({"rawSql":"q","format":1})", column({1.0, 2.0}), "table", 1, false},
      {"logs", R"({"rawSql":"q","format":2})", column({1.0}), "logs", 1, false},
      {"trace", R"({"rawSql":"q","format":3})", column({1.0}), "trace", 1, false},
      {"time series, no time field", R"({"rawSql":"q"})", column({1.0}), "graph", 1, false},
      {"table, no rows", R"({"rawSql":"q","format":1})", column({}), "table", 1, false},
      {"long series widened", R"({"rawSql":"q"})", longSeries(), "graph", 3, true},
      {"format 7 is time series", R"({"rawSql":"q","format":7})", longSeries(), "graph", 3, true},
      {"long as table stays long", R"({"rawSql":"q","format":1})", longSeries(), "table", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.adapter->query = [&](const core::Context&, std::string_view,
                           const std::vector<data::Value>&) { return SetsResult(c.rows); };
    e.Create();
    auto dr = e.Run({dataQuery("R", c.json)}).Responses.at("R");
    ASSERT_FALSE(dr.Error) << dr.Error.message();
    ASSERT_EQ(dr.Frames.size(), 1u);
    const data::Frame& f = *dr.Frames[0];
    EXPECT_EQ(f.Name, "R");
    EXPECT_EQ(f.Meta->PreferredVisualization, c.wantVis);
    EXPECT_EQ(f.Meta->ExecutedQueryString, "q");
    EXPECT_EQ(f.Fields.size(), c.wantFields);
    // The field count can't tell long from wide here, since the long series has three fields in
    // both shapes: time, host and value before, time and one per host after. The frame type is
    // what separates them.
    EXPECT_EQ(f.Meta->Type.str() == "timeseries-wide", c.wantWide);
  }
}

TEST(QueryDataTest, WideningUsesTheQueryFillModeOrTheDriverDefault) {
  struct Case {
    std::string json;
    bool wantNull;
    double wantFill;
  };
  // Without a fill mode the gap stays null, and wantFill is not looked at. Mode 2 writes the given
  // value, -1. Mode 0 repeats the value before the gap, which for host b is the 2.0 of the first
  // time.
  const std::vector<Case> cases = {
      {R"({"rawSql":"q"})", true, 0},
      {R"({"rawSql":"q","fillMode":{"mode":2,"value":-1}})", false, -1},
      {R"({"rawSql":"q","fillMode":{"mode":0}})", false, 2},  // previous value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Engine e;
    e.adapter->query = [](const core::Context&, std::string_view, const std::vector<data::Value>&) {
      return SetsResult(longSeries());
    };
    e.Create();
    auto dr = e.Run({dataQuery("A", c.json)}).Responses.at("A");
    ASSERT_FALSE(dr.Error) << dr.Error.message();
    const data::Frame& f = *dr.Frames[0];
    ASSERT_EQ(f.Fields.size(), 3u);
    // Series b has no row at t2: the gap at row 1 of the third field.
    data::Value gap = f.At(2, 1);
    if (c.wantNull) {
      // The alternative is checked as well as the emptiness: the gap must be a nullable double
      // without a value, not some other kind of null.
      EXPECT_TRUE(std::holds_alternative<std::optional<double>>(gap));
      EXPECT_FALSE(std::get<std::optional<double>>(gap).has_value());
    } else {
      auto got = f.FloatAt(2, 1);
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, c.wantFill);
    }
  }
}

TEST(QueryDataTest, TimeSeriesWithoutRowsGivesTheErrorFrameAndNoError) {
  Engine e;
  e.adapter->query = [](const core::Context&, std::string_view, const std::vector<data::Value>&) {
    return SetsResult(column({}));
  };
  e.Create();
  // The raw string needs the delimiter J because the SQL holds a closing parenthesis followed by a
  // quote, which would end a plain raw string early.
  auto dr = e.Run({dataQuery("A", R"J({"rawSql":"SELECT $__timeFrom(t)"})J")}).Responses.at("A");
  EXPECT_FALSE(dr.Error);
  ASSERT_EQ(dr.Frames.size(), 1u);
  EXPECT_EQ(dr.Frames[0]->Name, "A");
  EXPECT_TRUE(dr.Frames[0]->Fields.empty());
  // The frame shows the SQL after macro expansion, with the start of the query's time range filled
  // in. Compare the failed macro case below, where the frame shows the SQL as it was written.
  EXPECT_EQ(dr.Frames[0]->Meta->ExecutedQueryString, "SELECT t >= '2024-03-01T09:00:00Z'");
  // The empty visualization marks the error frame; a time series that has rows says "graph".
  EXPECT_EQ(dr.Frames[0]->Meta->PreferredVisualization, "");
}

TEST(QueryDataTest, FailuresByStage) {
  struct Case {
    std::string name, json;
    // A null script leaves the adapter's own query function in place. The two cases that use it
    // fail before a statement is sent.
    testing::QueryScript script;
    std::string wantError;
    bool wantErrorFrame;
    std::string wantExecuted;
  };
  auto failWith = [](core::Error err) {
    return [err](const core::Context&, std::string_view, const std::vector<data::Value>&) {
      return SetsResult(err);
    };
  };
  // One good row followed by an error. The row that was read is not delivered: the case expects
  // the error and no frame.
  sqldb::FakeResultSet brokenRead{sqldb::FakeColumns({"v"}), {{1.0}}, core::NewError("read broke")};
  // Failures before the statement is sent, in macros or the choice of a pool, come with an error
  // frame holding the SQL; failures of the statement or of reading come with no frame. In the
  // macro case the frame shows both macros unexpanded, so one bad macro discards the whole
  // expansion. In the pool case an empty connectionArgs object already counts as received
  // arguments.
  const std::vector<Case> cases = {
      {"macros", R"J({"rawSql":"SELECT $__timeTo(t) $__timeFilter(a,b)"})J", nullptr,
       "Could not apply macros: unexpected number of arguments: expected 1 argument, received 2",
       true, "SELECT $__timeTo(t) $__timeFilter(a,b)"},
      {"pool choice", R"({"rawSql":"q","connectionArgs":{}})", nullptr,
       "received connection arguments but the feature is not enabled", true, "q"},
      {"statement", R"({"rawSql":"q"})",
       failWith(core::NewError("SQLExecDirect: {42S02} no table")),
       "error querying the database: SQLExecDirect: {42S02} no table", false, ""},
      {"reading", R"({"rawSql":"q","format":1})",
       [brokenRead](const core::Context&, std::string_view, const std::vector<data::Value>&) {
         return SetsResult(Sets{brokenRead});
       },
       "read broke: Could not process SQL results", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    if (c.script) e.adapter->query = c.script;
    e.Create();
    auto dr = e.Run({dataQuery("A", c.json)}).Responses.at("A");
    EXPECT_EQ(dr.Error.message(), c.wantError);
    // Must stay an assertion that stops the test, because the checks below index the first frame.
    ASSERT_EQ(dr.Frames.size(), c.wantErrorFrame ? 1u : 0u);
    if (c.wantErrorFrame) {
      EXPECT_EQ(dr.Frames[0]->Name, "A");
      EXPECT_TRUE(dr.Frames[0]->Fields.empty());
      EXPECT_EQ(dr.Frames[0]->Meta->ExecutedQueryString, c.wantExecuted);
    }
  }
}

TEST(QueryDataTest, RowsThatFailAtOnce) {
  struct Case {
    core::Error rowsErr;
    std::string want;
  };
  // An error from the rows is prefixed as a database response, except for the no-rows error, which
  // gets a text of its own.
  const std::vector<Case> cases = {
      {core::NewError("bad cursor"), "Error response from database: bad cursor"},
      {sqldb::ErrorNoRows, "No results from query: sql: no rows in result set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Engine e;
    // Replaces the whole connection, so the adapter's query script plays no part here and the
    // statement goes to the failing driver.
    e.adapter->connect = [&](const backend::DataSourceInstanceSettings&, std::string_view, int) {
      return ConnectResult{sqldb::OpenDB(std::make_shared<FailedRowsDriver>(c.rowsErr), "x"), {}};
    };
    e.Create();
    auto dr = e.Run({dataQuery("A", R"({"rawSql":"q"})")}).Responses.at("A");
    EXPECT_EQ(dr.Error.message(), c.want);
    // The prefix must wrap the original error, not just copy its text, so that callers can still
    // recognise it.
    EXPECT_TRUE(core::Is(dr.Error, c.rowsErr));
    EXPECT_TRUE(dr.Frames.empty());
  }
}

TEST(QueryDataTest, DeadlineAndCancellation) {
  struct Case {
    std::string name;
    testing::QueryScript query;
    std::string wantError;
    bool deadlineInChain;  // what the time-out retry looks for
  };
  const std::vector<Case> cases = {
      // The statement itself ends with the deadline (as a driver's cancelled execution does):
      // the failure enters the query error as text only.
      {"while the statement runs",
       [](const core::Context& ctx, std::string_view, const std::vector<data::Value>&) {
         // Blocks until the 50 ms deadline set below has passed; only then does the context have
         // an error to return.
         ctx.Wait();
         return SetsResult(ctx.Err());
       },
       "error querying the database: context deadline exceeded", false},
      // The statement returns, and reading its rows stops with the deadline.
      {"while rows are read",
       [](const core::Context& ctx, std::string_view, const std::vector<data::Value>&) {
         ctx.Wait();
         // The statement succeeds and the deadline error sits in the result set, so it surfaces in
         // row conversion and stays in the error chain.
         return SetsResult(Sets{{sqldb::FakeColumns({"v"}), {}, ctx.Err()}});
       },
       "context deadline exceeded: Could not process SQL results", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.adapter->settings.Timeout = std::chrono::milliseconds(50);
    // Both cases may retry once, so a missing retry in the first one is due to the kind of error
    // and not to the settings.
    e.adapter->settings.Retries = 1;
    std::atomic<int> attempts{0};
    e.adapter->query = [&](const core::Context& ctx, std::string_view sql,
                           const std::vector<data::Value>& args) {
      ++attempts;
      return c.query(ctx, sql, args);
    };
    e.Create();
    auto dr = e.Run({dataQuery("A", R"({"rawSql":"q","format":1})")}).Responses.at("A");
    EXPECT_EQ(dr.Error.message(), c.wantError);
    EXPECT_EQ(core::IsDeadlineExceeded(dr.Error), c.deadlineInChain);
    // In these cases the two marks exclude each other: a failed statement is a query error without
    // the deadline in its chain, a failed read is the reverse.
    EXPECT_EQ(core::Is(dr.Error, ErrorQuery), !c.deadlineInChain);
    // Only a deadline in the chain starts the time-out retry (one reconnect, one re-run).
    EXPECT_EQ(e.adapter->connects, c.deadlineInChain ? 2 : 1);
    // For the read case: attempt 1 times out, one warning is logged, the engine reconnects
    // (connects go from 1 to 2) and attempt 2 times out as well. That uses up the single retry, so
    // its error is the answer.
    EXPECT_EQ(attempts, c.deadlineInChain ? 2 : 1);
    EXPECT_EQ(e.log.Count("warn", "connection timed out. retrying 0 times"),
              c.deadlineInChain ? 1u : 0u);
  }

  // A request cancelled before the statement starts.
  Engine c;
  c.Create();
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  // Cancelled before Run, so the statement has no chance to start and the error is the
  // cancellation, not a deadline.
  cancel();
  auto dr = c.Run({dataQuery("A", R"({"rawSql":"q"})")}, ctx).Responses.at("A");
  EXPECT_TRUE(core::Is(dr.Error, core::ErrorCanceled));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the message is left open.
  EXPECT_EQ(dr.Error.message().rfind("context canceled: ", 0), 0u) << dr.Error.message();
}

TEST(QueryDataTest, RetryOnMessage) {
  struct Case {
    std::string name;
    int retries;
    int failures;                // attempts that fail with the qualifying text
    bool laterFailureQualifies;  // attempts after those fail with a qualifying text, too
    bool reconnectFails;
    // When the attempts are used up, the answer is the first failure, "(try 0)", and not the last
    // one.
    std::string wantError;
    size_t wantFrames;
    // Includes the connect of creation and counts a reconnect that fails, which is why "reconnect
    // fails" expects 2.
    int wantConnects;
    size_t wantRetryFailedWarnings;
  };
  // With two retries and lasting failures, attempts 0, 1 and 2 run: 1 + 2 = 3 connects, and both
  // retries log a warning. A retry that fails with a text outside RetryOn ends the loop after one
  // reconnect; its own error becomes the answer, and no "Retry failed" line is written. A failed
  // reconnect ends the loop too, before the statement runs again. With no retries the first
  // failure is final.
  const std::vector<Case> cases = {
      {"succeeds on the second attempt", 2, 1, true, false, "", 1, 2, 0},
      {"attempts used up", 2, 99, true, false, "error querying the database: server busy (try 0)",
       0, 3, 2},
      {"later failure does not qualify", 2, 1, false, false,
       "error querying the database: syntax error", 1, 2, 0},
      {"reconnect fails", 2, 99, true, true, "cannot reconnect", 0, 2, 0},
      {"no retries configured", 0, 1, true, false,
       "error querying the database: server busy (try 0)", 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.adapter->settings.Retries = c.retries;
    // Matched against part of the message: "busy" qualifies "server busy (try 0)", while "syntax
    // error" does not.
    e.adapter->settings.RetryOn = {"busy"};
    std::atomic<int> attempt{0};
    e.adapter->query = [&](const core::Context&, std::string_view,
                           const std::vector<data::Value>&) {
      // Numbers the attempts from 0 and takes the number once, so the comparison and the message
      // agree.
      int n = attempt++;
      if (n < c.failures) {
        return SetsResult(core::NewError("server busy (try " + std::to_string(n) + ")"));
      }
      if (n > 0 && !c.laterFailureQualifies) return SetsResult(core::NewError("syntax error"));
      return SetsResult(column({1.0}));
    };
    e.adapter->connect = [&](const backend::DataSourceInstanceSettings&, std::string_view,
                             int n) -> ConnectResult {
      // The connect at creation has number 0 and must succeed, or there would be no engine to
      // test; later numbers are reconnects.
      if (n > 0 && c.reconnectFails) return {nullptr, core::NewError("cannot reconnect")};
      // Each connect opens a new pool whose driver forwards to the adapter's script. The attempt
      // counter lives outside the pools, so it carries on across reconnects.
      return {sqldb::OpenDB(std::make_shared<testing::ScriptedDriver>(
                                [&](const core::Context& ctx, std::string_view sql,
                                    const std::vector<data::Value>& args) {
                                  return e.adapter->query(ctx, sql, args);
                                },
                                nullptr),
                            "x"),
              {}};
    };
    e.Create();
    auto dr = e.Run({dataQuery("A", R"({"rawSql":"q","format":1})")}).Responses.at("A");
    EXPECT_EQ(dr.Error.message(), c.wantError);
    EXPECT_EQ(dr.Frames.size(), c.wantFrames);
    EXPECT_EQ(e.adapter->connects, c.wantConnects);
    EXPECT_EQ(e.log.Count("warn", "Retry failed: "), c.wantRetryFailedWarnings);
    // The first failure is logged with the count 0, before the first reconnect. Later failures are
    // logged as "Retry failed", so this line is expected once.
    if (c.retries > 0) {
      EXPECT_EQ(e.log.Count("warn",
                            "query failed: error querying the database: server busy (try 0). "
                            "Retrying 0 times"),
                1u);
    }
  }
}

TEST(QueryDataTest, RetryOnMessagePausesBetweenAttempts) {
  Engine e;
  e.adapter->settings.Retries = 1;
  // Counted in seconds. One failure followed by a success leaves one pause, so the run must take
  // at least a second.
  e.adapter->settings.Pause = 1;
  e.adapter->settings.RetryOn = {"busy"};
  std::atomic<int> attempt{0};
  e.adapter->query = [&](const core::Context&, std::string_view, const std::vector<data::Value>&) {
    return attempt++ == 0 ? SetsResult(core::NewError("busy")) : SetsResult(column({1.0}));
  };
  e.Create();
  auto start = std::chrono::steady_clock::now();
  auto dr = e.Run({dataQuery("A", R"({"rawSql":"q","format":1})")}).Responses.at("A");
  EXPECT_FALSE(dr.Error);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(QueryDataTest, RetryOnTimeoutRunsUnderAFreshDeadline) {
  for (int retries : {0, 1}) {
    SCOPED_TRACE(retries);
    Engine e;
    e.adapter->settings.Timeout = std::chrono::milliseconds(50);
    e.adapter->settings.Retries = retries;
    std::atomic<int> attempt{0};
    e.adapter->query = [&](const core::Context& ctx, std::string_view,
                           const std::vector<data::Value>&) {
      if (attempt++ == 0) {
        ctx.Wait();
        // Returned as a reading error on purpose: a deadline that ends the statement itself would
        // not start the time-out retry, as the test above shows.
        return SetsResult(Sets{{sqldb::FakeColumns({"v"}), {}, ctx.Err()}});
      }
      // Under the first attempt's context the 50 ms would already be used up, and the re-run would
      // fail before it could do anything.
      EXPECT_FALSE(ctx.Done()) << "a re-run gets a deadline that has not passed";
      return SetsResult(column({1.0}));
    };
    e.Create();
    auto dr = e.Run({dataQuery("A", R"({"rawSql":"q","format":1})")}).Responses.at("A");
    if (retries == 0) {
      EXPECT_TRUE(core::IsDeadlineExceeded(dr.Error));
      // Without retries the deadline error is passed on and no warning of any kind is logged.
      EXPECT_EQ(e.log.Count("warn"), 0u);
    } else {
      EXPECT_FALSE(dr.Error) << dr.Error.message();
      EXPECT_EQ(dr.Frames.size(), 1u);
      EXPECT_EQ(e.log.Count("warn", "connection timed out. retrying 0 times"), 1u);
      EXPECT_EQ(e.adapter->connects, 2);
    }
  }
}

// An adapter with every optional hook.
class HookedAdapter : public TestAdapter,
                      public QueryMutator,
                      public QueryArgSetter,
                      public ResponseMutator {
 public:
  std::pair<core::Context, backend::DataQuery> MutateQuery(const core::Context& ctx,
                                                           const backend::DataQuery& q) override {
    // Works on a copy and replaces only the JSON, so the ref ID survives and the response can
    // still be found under "A".
    backend::DataQuery changed = q;
    changed.JSON = R"({"rawSql":"mutated","format":1})";
    return {ctx, changed};
  }
  std::vector<data::Value> SetQueryArgs(const core::Context&,
                                        const backend::HTTPHeaders& headers) override {
    auto it = headers.find("Authorization");
    // Gives exactly one argument in either case: the first value of the header, or an empty string
    // without the header.
    return {std::string(it == headers.end() ? "" : it->second.at(0))};
  }
  std::pair<data::Frames, core::Error> MutateResponse(const core::Context&,
                                                      data::Frames frames) override {
    frames.push_back(data::NewFrame("extra"));
    // Returns frames and an error together, so the test can see that the engine keeps both.
    return {std::move(frames), core::NewError("mutated response")};
  }
};

TEST(QueryDataTest, OptionalHooksAreUsedWhenPresent) {
  auto adapter = std::make_shared<HookedAdapter>();
  std::mutex mu;
  std::string seenSQL;
  std::vector<data::Value> seenArgs;
  adapter->query = [&](const core::Context&, std::string_view sql,
                       const std::vector<data::Value>& args) {
    // The script runs on an engine thread, so the captured values are written under a lock.
    std::lock_guard lock(mu);
    seenSQL = std::string(sql);
    seenArgs = args;
    return SetsResult(column({1.0}));
  };
  auto ds = newEngine(adapter, kSettings);
  // The original JSON names another SQL text and no format, so seeing "mutated" below proves that
  // the hook ran before the query was parsed.
  auto req = requestFor(kSettings, {dataQuery("A", R"({"rawSql":"original"})")});
  req.Headers["Authorization"] = "Bearer t";
  auto res = ds->QueryData(core::Context::Background(), req);
  ASSERT_TRUE(res.ok());
  const auto& dr = res->Responses.at("A");
  EXPECT_EQ(seenSQL, "mutated");
  ASSERT_EQ(seenArgs.size(), 1u);
  EXPECT_EQ(std::get<std::string>(seenArgs[0]), "Bearer t");
  // The query's own frame plus the one added by the response hook; the hook's error does not
  // remove them.
  EXPECT_EQ(dr.Frames.size(), 2u);
  EXPECT_EQ(dr.Error.message(), "mutated response");
}

TEST(QueryDataTest, QueriesRunConcurrently) {
  // Each query waits until all four have started: only parallel tasks can finish.
  Engine e;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  e.adapter->query = [&](const core::Context&, std::string_view, const std::vector<data::Value>&) {
    std::unique_lock lock(mu);
    ++started;
    cv.notify_all();
    // Waiting gives up the mutex, which lets the other queries come in and count themselves. The
    // fourth one makes the condition true and wakes the rest. The limit of ten seconds turns a
    // serial engine into a failed expectation instead of a hang.
    bool all = cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == 4; });
    return all ? SetsResult(column({1.0})) : SetsResult(core::NewError("ran one by one"));
  };
  e.Create();
  std::vector<backend::DataQuery> queries;
  for (std::string ref : {"A", "B", "C", "D"}) {
    queries.push_back(dataQuery(ref, R"({"rawSql":"q","format":1})"));
  }
  auto res = e.Run(queries);
  for (const auto& [ref, dr] : res.Responses) EXPECT_FALSE(dr.Error) << ref;
}

TEST(QueryDataTest, SameRefIDKeepsOneResult) {
  Engine e;
  e.Create();
  // One query is valid and the other is not, under the same ref ID. The test fixes only that one
  // entry remains, not which of the two it is.
  auto res = e.Run({dataQuery("A", R"({"rawSql":"q","format":1})"), dataQuery("A", "[")});
  EXPECT_EQ(res.Responses.size(), 1u);
}

// Connections that count themselves; a statement "hang" blocks, deaf to its cancel, until the
// test lets it go, as a driver whose database stopped answering mid-read.
class HangingDriver : public sqldb::Driver {
 public:
  core::Result<std::unique_ptr<sqldb::Conn>> Open(const core::Context&, std::string_view) override {
    // Counts connections opened by the driver, which are not the adapter's connects: a pool may
    // open several, or replace one, without a new connect of the adapter.
    ++opened;
    ++live;
    return std::unique_ptr<sqldb::Conn>(new Conn(this));
  }
  // May be called once only, as a promise accepts a single value. From then on a "hang" statement
  // no longer blocks.
  void Release() { release.set_value(); }

  std::atomic<int> opened{0}, closed{0}, live{0}, hung{0};
  // Must be declared before the shared future below, whose initializer takes the future from this
  // promise.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

 private:
  class Conn : public sqldb::Conn {
   public:
    // Keeps a bare pointer for the counters, so the driver has to outlive its connections.
    explicit Conn(HangingDriver* d) : d_(d) {}
    core::Error Ping(const core::Context&) override { return {}; }
    core::Result<std::unique_ptr<sqldb::Rows>> Query(const core::Context&, std::string_view sql,
                                                     const std::vector<data::Value>&) override {
      if (sql == "hang") {
        ++d_->hung;
        // Ignores the context entirely. Once released, the call goes on to return ordinary rows,
        // so the engine has to cope with a late success of a query it has already answered.
        d_->released.wait();
      }
      return std::unique_ptr<sqldb::Rows>(new sqldb::FakeRows(column({1.0})));
    }
    core::Error Close() override {
      ++d_->closed;
      --d_->live;
      return {};
    }

   private:
    HangingDriver* d_;
  };
};

TEST(QueryDataTest, StuckDriverAnswersAfterTheDeadlineAndItsConnectionNeverReturns) {
  // With one slot the stuck call uses up the data source; with two, one slot is left for other
  // queries.
  for (int64_t maxOpen : {1, 2}) {
    SCOPED_TRACE(maxOpen);
    Engine e;
    auto driver = std::make_shared<HangingDriver>();
    e.adapter->settings.Timeout = std::chrono::milliseconds(100);
    e.adapter->settings.MaxOpenConns = maxOpen;
    e.adapter->connect = [&](const backend::DataSourceInstanceSettings&, std::string_view, int) {
      return ConnectResult{sqldb::OpenDB(driver, "hanging"), {}};
    };
    e.Create();
    const auto start = std::chrono::steady_clock::now();
    auto stuck = e.Run({dataQuery("A", R"({"rawSql":"hang","format":1})")}).Responses.at("A");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(stuck.Error.message(), "error querying the database: context deadline exceeded");
    EXPECT_TRUE(core::Is(stuck.Error, ErrorQuery));
    // The lower bound shows that the grace period was granted after the deadline, the upper one
    // that the answer did not wait for the driver, which is still blocked at this point.
    EXPECT_GE(took, testing::kStuckAnswer);
    EXPECT_LT(took, testing::kStuckAnswer + std::chrono::seconds(1));
    EXPECT_EQ(e.ds->PoolBudget()->OpenCount(), 1) << "the stuck call keeps its slot";

    // Sent while the first call still hangs. What happens depends only on whether a second slot
    // exists.
    auto next = e.Run({dataQuery("B", R"({"rawSql":"q","format":1})")}).Responses.at("B");
    if (maxOpen == 1) {
      // Every slot is held by a stuck call: no new thread, no wait for the deadline.
      EXPECT_EQ(next.Error.message(),
                "error querying the database: too many database calls of this data source are "
                "stuck past their deadline");
      EXPECT_TRUE(core::Is(next.Error, ErrorStuckCalls));
    } else {
      EXPECT_FALSE(next.Error) << next.Error.message();
      EXPECT_EQ(driver->opened, 2) << "a fresh connection beside the stuck one";
    }

    driver->Release();
    EXPECT_TRUE(testsupport::Eventually([&] { return driver->closed == 1; }))
        << "the stuck connection closes once its call returns";
    // With one slot the stuck connection was the only one, so none is left. With two, the
    // connection opened for B stays in the pool.
    EXPECT_EQ(driver->live, maxOpen == 1 ? 0 : 1);
    auto after = e.Run({dataQuery("C", R"({"rawSql":"q","format":1})")}).Responses.at("C");
    EXPECT_FALSE(after.Error) << after.Error.message();
    // Both ways end at 2: with one slot, C opens the second connection because the stuck one was
    // closed; with two, C reuses the one opened for B.
    EXPECT_EQ(driver->opened, 2);
  }
}

// A stuck query among others: it is answered at its deadline plus the grace period, and the
// queries after it still run (another runner takes over from the one left in the driver).
TEST(QueryDataTest, StuckQueryAmongConcurrentOnesDoesNotHoldTheRest) {
  Engine e;
  auto driver = std::make_shared<HangingDriver>();
  e.adapter->settings.Timeout = std::chrono::milliseconds(100);
  // The hanging query keeps one of the two slots, so B to F have to pass through the other.
  e.adapter->settings.MaxOpenConns = 2;
  e.adapter->connect = [&](const backend::DataSourceInstanceSettings&, std::string_view, int) {
    return ConnectResult{sqldb::OpenDB(driver, "hanging"), {}};
  };
  e.Create();
  std::vector<backend::DataQuery> queries = {dataQuery("A", R"({"rawSql":"hang","format":1})")};
  for (std::string ref : {"B", "C", "D", "E", "F"}) {
    queries.push_back(dataQuery(ref, R"({"rawSql":"q","format":1})"));
  }
  const auto start = std::chrono::steady_clock::now();
  auto res = e.Run(queries);
  const auto took = std::chrono::steady_clock::now() - start;
  // The response is returned as a whole, so it takes as long as its slowest query, here A with its
  // deadline and grace period.
  EXPECT_GE(took, testing::kStuckAnswer);
  EXPECT_LT(took, testing::kStuckAnswer + std::chrono::seconds(1));
  ASSERT_EQ(res.Responses.size(), 6u);
  EXPECT_EQ(res.Responses.at("A").Error.message(),
            "error querying the database: context deadline exceeded");
  for (std::string ref : {"B", "C", "D", "E", "F"}) {
    EXPECT_FALSE(res.Responses.at(ref).Error)
        << ref << ": " << res.Responses.at(ref).Error.message();
    EXPECT_EQ(res.Responses.at(ref).Frames.size(), 1u) << ref;
  }
  EXPECT_EQ(e.log.Count("error", "context deadline exceeded"), 1u);
  driver->Release();
  // Only the stuck connection is closed; the one that served the other queries stays open, so the
  // count stops at 1.
  EXPECT_TRUE(testsupport::Eventually([&] { return driver->closed == 1; }));
}

TEST(QueryDataTest, ConcurrentQueriesAreBoundedByMaxOpenConnsAndFollowTheRequestOrder) {
  Engine e;
  e.adapter->settings.MaxOpenConns = 3;
  std::mutex mu;
  int running = 0, maxRunning = 0, finished = 0;
  std::vector<std::pair<int, int>> starts;  // (query number, queries finished at its start)
  e.adapter->query = [&](const core::Context&, std::string_view sql,
                         const std::vector<data::Value>&) {
    {
      std::lock_guard lock(mu);
      // The SQL is "q" and the query's number, so dropping the first character of "q7" gives 7.
      // The number of finished queries is read under the same lock and belongs to the moment of
      // the start.
      starts.emplace_back(std::stoi(std::string(sql.substr(1))), finished);
      maxRunning = std::max(maxRunning, ++running);
    }
    // Sleeps outside the lock, so that other queries can start meanwhile; holding it would keep
    // maxRunning at 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mu);
    --running;
    ++finished;
    return SetsResult(column({1.0}));
  };
  e.Create();
  std::vector<backend::DataQuery> queries;
  for (int i = 0; i < 12; ++i) {
    // The pieces join to JSON such as {"rawSql":"q0","format":1}, which gives each query its own
    // number.
    queries.push_back(dataQuery("R" + std::to_string(i),
                                R"({"rawSql":"q)" + std::to_string(i) + R"(","format":1})"));
  }
  auto res = e.Run(queries);
  ASSERT_EQ(res.Responses.size(), 12u);
  for (const auto& [ref, dr] : res.Responses) EXPECT_FALSE(dr.Error) << ref;
  // Checks both directions: more than 3 would break the limit, fewer would mean that the slots
  // were not used.
  EXPECT_EQ(maxRunning, 3);
  ASSERT_EQ(starts.size(), 12u);
  // Query i is taken only once a runner is free: after at least i - 2 queries have finished.
  for (const auto& [i, finishedBefore] : starts) EXPECT_GE(finishedBefore, i - 2) << i;
  EXPECT_LE(e.ds->PoolBudget()->OpenCount(), 3);
}

// An adapter whose dialect lookup connects to a database that accepted the connection and
// never completes the login: deaf to its context, or giving up at its deadline.
class SlowDialectAdapter : public TestAdapter, public PoolMacros {
 public:
  core::Result<sqlengine::Macros> MacrosForPool(
      const core::Context& ctx, sqldb::DB&, const backend::DataSourceInstanceSettings&) override {
    ++asked;
    hadDeadline = ctx.Deadline().has_value();
    // Tested before deaf, so once the database answers, both variants return the dialect without
    // waiting.
    if (!answers) {
      if (deaf) {
        released.wait();
      } else {
        ctx.Wait();
      }
      // Reached only after the deadline in both variants: the deaf one is released after its query
      // was answered, the other wakes up because of the deadline.
      return ctx.Err();
    }
    sqlengine::Macros dialect;
    // Registered without the prefix; a query calls it as $__dialect and gets "learnt" in its
    // place.
    dialect["dialect"] = [](const Query&, const std::vector<std::string>&) {
      return core::Result<std::string>(std::string("learnt"));
    };
    return dialect;
  }
  std::atomic<bool> answers{false}, deaf{false}, hadDeadline{false};
  std::atomic<int> asked{0};
  // Declared ahead of the shared future that is taken from it, as members are initialized in this
  // order.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
};

TEST(QueryDataTest, DialectLookupRunsWithinTheQueryDeadlineAndIsWatched) {
  for (bool deaf : {false, true}) {
    SCOPED_TRACE(deaf ? "deaf to its context" : "ends at its deadline");
    auto adapter = std::make_shared<SlowDialectAdapter>();
    adapter->deaf = deaf;
    adapter->settings.Timeout = std::chrono::milliseconds(100);
    std::atomic<int> statements{0};
    adapter->query = [&](const core::Context&, std::string_view sql,
                         const std::vector<data::Value>&) {
      ++statements;
      return SetsResult(column({data::Bytes{std::string(sql)}}));
    };
    auto ds = newEngine(adapter, kSettings);
    const auto start = std::chrono::steady_clock::now();
    auto res =
        ds->QueryData(core::Context::Background(),
                      requestFor(kSettings, {dataQuery("A", R"({"rawSql":"q","format":1})")}));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(res.ok());
    // A lookup that runs out of time is reported in the same words as a statement that does,
    // although no statement was sent.
    EXPECT_EQ(res->Responses.at("A").Error.message(),
              "error querying the database: context deadline exceeded");
    EXPECT_TRUE(adapter->hadDeadline);
    // The deadline of 100 ms, and for a deaf lookup the grace period, once: not a deadline of
    // its own before the query's.
    EXPECT_LT(took, testing::kStuckAnswer + std::chrono::seconds(1));
    if (deaf) {
      EXPECT_GE(took, testing::kStuckAnswer);
    }
    EXPECT_EQ(statements, 0) << "no statement after a deadline spent on the lookup";

    // Once the database answers, the dialect is learnt and kept.
    adapter->answers = true;
    adapter->release.set_value();
    for (std::string ref : {"B", "C"}) {
      auto next = ds->QueryData(
          core::Context::Background(),
          requestFor(kSettings, {dataQuery(ref, R"({"rawSql":"$__dialect","format":1})")}));
      ASSERT_TRUE(next.ok());
      const auto& dr = next->Responses.at(ref);
      ASSERT_FALSE(dr.Error) << dr.Error.message();
      EXPECT_EQ(dr.Frames[0]->Meta->ExecutedQueryString, "learnt");
    }
    // A's failed lookup is the first, B's successful one the second; C uses what B learnt. A third
    // would mean that the dialect was not kept, and a first alone that the failure was.
    EXPECT_EQ(adapter->asked, 2) << "asked again after the failure, then kept";
  }
}

// Query execution on threads of its own (and a data source budget over them).
struct ExecutionOn {
  // Puts the parts together in the order they need each other: the cache is created with the
  // budget's connections, opened and configured, then handed to the budget, and the execution is
  // built last from all of them. The threads are held by reference, so they must outlive this
  // object; the test declares them first.
  explicit ExecutionOn(QueryThreads& threads, std::shared_ptr<TestAdapter> a)
      : adapter(std::move(a)), budget(std::make_shared<DataSourceBudget>(threads)) {
    cache = std::make_shared<ConnectionCache>(adapter, observability::log::DefaultLogger(),
                                              budget->Connections());
    // An empty error converts to false, so this expects the default connection to open.
    EXPECT_FALSE(cache->OpenDefault(kSettings));
    cache->Configure(adapter->settings, false);
    budget->TakeOver(adapter->settings, cache);
    execution = std::make_shared<QueryExecution>(adapter, adapter->settings, cache, budget, threads,
                                                 observability::log::DefaultLogger());
  }
  backend::QueryDataResponse Run(std::vector<backend::DataQuery> queries) {
    // Passes on the collected response only; the joined error beside it is dropped, and the test
    // reads the errors of single queries.
    return execution->QueryData(core::Context::Background(), requestFor(kSettings, queries))
        .response;
  }
  std::shared_ptr<TestAdapter> adapter;
  std::shared_ptr<DataSourceBudget> budget;
  std::shared_ptr<ConnectionCache> cache;
  std::shared_ptr<QueryExecution> execution;
};

// On a pool of one thread, a request waits for the thread within its deadline and fails clearly
// when none becomes free.
TEST(QueryDataTest, QueriesWaitForAThreadWithinTheirDeadline) {
  auto adapter = std::make_shared<TestAdapter>();
  adapter->settings.Timeout = std::chrono::milliseconds(300);
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  adapter->query = [&entered, released](const core::Context&, std::string_view sql,
                                        const std::vector<data::Value>&) {
    if (sql == "hold") {
      // A promise accepts one value, so only one "hold" statement may run in this test.
      entered.set_value();
      released.wait();
    }
    return SetsResult(column({1.0}));
  };
  QueryThreads threads(1, 0, std::chrono::seconds(1));
  ExecutionOn e(threads, adapter);
  auto run = [&](std::vector<backend::DataQuery> queries) { return e.Run(std::move(queries)); };

  // Holds the one thread past its own deadline (its answer is then that deadline's error).
  std::thread holder([&] { run({dataQuery("H", R"({"rawSql":"hold","format":1})")}); });
  // Waits until the thread is really occupied. Otherwise A or B could get it first and succeed.
  entered.get_future().wait();
  const auto start = std::chrono::steady_clock::now();
  auto waited = run({dataQuery("A", R"({"rawSql":"q","format":1})"),
                     dataQuery("B", R"({"rawSql":"q","format":1})")});
  const auto took = std::chrono::steady_clock::now() - start;
  for (std::string ref : {"A", "B"}) {
    const auto& dr = waited.Responses.at(ref);
    // The wording differs from a plain deadline error: these queries never got a thread, so no
    // statement was sent for them.
    EXPECT_EQ(dr.Error.message(),
              "error querying the database: no query thread became free before the deadline");
    EXPECT_TRUE(core::Is(dr.Error, ErrorNoQueryThread));
  }
  // Shows that the queries waited for their whole deadline rather than being refused at once while
  // the thread was busy.
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::milliseconds(300) + std::chrono::seconds(1));

  // A request that waits less than its deadline for the thread gets it.
  std::thread later([&] {
    auto res = run({dataQuery("C", R"({"rawSql":"q","format":1})")});
    EXPECT_FALSE(res.Responses.at("C").Error) << res.Responses.at("C").Error.message();
  });
  // Gives C time to begin waiting before the thread is let go. 50 ms is well within its deadline
  // of 300 ms, so the thread becomes free in time.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release.set_value();
  // Both threads use locals of this test by reference, so they are joined before it ends.
  holder.join();
  later.join();
  EXPECT_TRUE(testsupport::Eventually([&] { return threads.Running() == 0; }));
}

// An adapter whose converters take the typed path of row conversion, which reports the limit.
class TypedAdapter : public TestAdapter {
 public:
  std::vector<sqlutil::Converter> Converters() override { return {}; }
};

TEST(QueryDataTest, RowLimitOfTheDataSource) {
  struct Case {
    int64_t limit;
    size_t rows;
    size_t wantRows;
    bool wantNotice;
  };
  // Limit 2 with 5 rows cuts the result and adds a notice. Limit 5 with exactly 5 rows does not,
  // since nothing was left out. A limit of -1 lets all 7 rows through.
  const std::vector<Case> cases = {
      {2, 5, 2, true}, {5, 5, 5, false}, {-1, 7, 7, false}, {1000000, 3, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    Engine e;
    e.adapter = std::make_shared<TypedAdapter>();
    e.adapter->settings.RowLimit = c.limit;
    sqldb::FakeResultSet set{
        {sqldb::ColumnType{"v", "BIGINT", sqldb::ScanKind::Int64, false}}, {}, {}};
    for (size_t i = 0; i < c.rows; ++i) set.rows.push_back({int64_t(i)});
    e.adapter->query = [set](const core::Context&, std::string_view,
                             const std::vector<data::Value>&) { return SetsResult(Sets{set}); };
    e.Create();
    auto dr = e.Run({dataQuery("A", R"({"rawSql":"q","format":1})")}).Responses.at("A");
    ASSERT_FALSE(dr.Error) << dr.Error.message();
    ASSERT_EQ(dr.Frames.size(), 1u);
    EXPECT_EQ(dr.Frames[0]->Rows(), c.wantRows);
    const auto& notices = dr.Frames[0]->Meta->Notices;
    if (c.wantNotice) {
      EXPECT_EQ(notices.at(0).Severity, data::NoticeSeverityWarning);
    }
    // Stops the test on a wrong count, which guards the index below.
    ASSERT_EQ(notices.size(), c.wantNotice ? 1u : 0u);
    if (c.wantNotice) {
      // The number in the text is the limit, not the 5 rows of the result; it can be written out
      // because only the case with limit 2 has a notice.
      EXPECT_EQ(notices[0].Text,
                "Results have been limited to 2 because the SQL row limit was "
                "reached");
    }
  }
}

// The time series of a query whose bucket macro fills: its "time" texts read in the adapter's
// zone, widened and filled over the query's range; table format left as it is; the fill's own
// errors where the other stages put theirs.
TEST(QueryDataTest, BucketFillsThroughTheEngine) {
  struct Case {
    const char* name;
    const char* fill;
    int format;
    int64_t rowLimit;
    std::string wantErr;
    // An empty value means that no frame is expected, while 0 means a frame without rows, as the
    // error frame is.
    std::optional<size_t> wantRows;  // none: no frame
  };
  // The range from 09:00 to 10:00 in steps of 30 minutes gives 09:00, 09:30 and 10:00, both ends
  // included, so 3 rows from the 2 returned. A row limit of 3 still admits that and 2 does not,
  // although the database itself returned only 2 rows: the limit is held against the filled
  // result. Table format skips the fill and keeps its 2 rows. An unknown fill word already fails
  // with the macros.
  const std::vector<Case> cases = {
      {"filled", "0", 0, -1, "", 3},
      {"at the row limit", "previous", 0, 3, "", 3},
      {"beyond the row limit", "NULL", 0, 2,
       "can not fill the time range, it gives 3 rows, more than the row limit 2: Could not "
       "process SQL results",
       std::nullopt},
      {"table format", "0", 1, -1, "", 2},
      // The error frame.
      {"bad fill", "sometimes", 0, -1, "Could not apply macros: invalid fill \"sometimes\"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    // One hour ahead of UTC, so the text 10:30 is read as 09:30 UTC. Read as UTC, both rows would
    // fall after the end of the range.
    e.adapter->settings.Zone = core::TimeZone::Fixed(3600);
    e.adapter->settings.RowLimit = c.rowLimit;
    e.adapter->macros["timeBucket"] =
        [](const Query&, const std::vector<std::string>& args) -> core::Result<std::string> {
      // Uses the column only. The interval and the fill word do not reach the SQL, yet the result
      // is filled, so the engine takes them from the macro call itself.
      return "bucket(" + args[0] + ")";
    };
    // Walls of +01:00: 09:30 and 10:00 UTC; the range is 09:00 to 10:00 UTC.
    e.adapter->query = [](const core::Context&, std::string_view, const std::vector<data::Value>&) {
      sqldb::FakeResultSet set{sqldb::FakeColumns({"time", "host", "v"}), {}, {}};
      set.rows = {{data::Bytes{"2024-03-01 10:30:00"}, data::Bytes{"a"}, 1.0},
                  {data::Bytes{"2024-03-01 11:00:00"}, data::Bytes{"a"}, 2.0}};
      return SetsResult(Sets{set});
    };
    e.Create();
    // Doubled braces come out as single ones; the two single pairs take the fill word and the
    // format, in this order.
    const std::string json = fmt::format(
        R"({{"rawSql":"SELECT $__timeBucket(ts, '30m', {}) AS time, host, v","format":{}}})",
        c.fill, c.format);
    auto dr = e.Run({dataQuery("A", json)}).Responses.at("A");
    EXPECT_EQ(dr.Error ? dr.Error.message() : "", c.wantErr);
    if (!c.wantRows) {
      EXPECT_TRUE(dr.Frames.empty());
      continue;
    }
    ASSERT_EQ(dr.Frames.size(), 1u);
    const data::Frame& f = *dr.Frames[0];
    EXPECT_EQ(f.Rows(), *c.wantRows);
    // The error frame has no fields or rows to look at, so its row count is all that is checked.
    if (!c.wantErr.empty()) continue;
    if (c.format == 1) {
      // Table format leaves the time column as the text that the database sent, without reading it
      // in the adapter's zone.
      EXPECT_EQ(f.Fields[0]->Type(), data::FieldTypeNullableString);
      EXPECT_EQ(f.Meta->PreferredVisualization, "table");
      continue;
    }
    EXPECT_EQ(f.Meta->ExecutedQueryString, "SELECT bucket(ts) AS time, host, v");
    // 09:00 has no row in the result and comes from the fill; the other two are the returned rows,
    // converted to UTC.
    EXPECT_EQ(testing::Times(f), (std::vector<core::Time>{core::Time::FromUTC(2024, 3, 1, 9),
                                                          core::Time::FromUTC(2024, 3, 1, 9, 30),
                                                          core::Time::FromUTC(2024, 3, 1, 10)}));
  }
}

}  // namespace
}  // namespace orbiq::sqlengine
