// The engine over the real SQLite3 ODBC driver on database files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "plugin/new_datasource.h"
#include "real_adapter.h"
#include "support/databases.h"
#include "support/engine_fakes.h"

namespace orbiq::sqlengine {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// SetUp gives each test a database of four metrics rows. engine() makes an instance on it over a
// RealAdapter, which a test can hold on to for its tuning values, connect hook and connect
// counter, and run() sends one query under the refId A and returns its response.
class SQLiteEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = (dir_.path() / "main.db").string();
    sql(db_,
        "CREATE TABLE metrics (ts TIMESTAMP, host TEXT, cpu REAL);"
        "INSERT INTO metrics VALUES ('2024-03-01 09:00:00','a',1.5),('2024-03-01 "
        "09:00:00','b',2.5),"
        "('2024-03-01 09:01:00','a',3.5),('2024-03-02 00:00:00','a',9);");
  }
  // Runs the statements with the sqlite3 command line tool, which must be on the PATH. They travel
  // through a file, so their own single quotes never meet the shell; the file's path stands
  // between single quotes and must hold none. ASSERT_EQ leaves only this helper: after a failed
  // script the test is marked as failed, but its body goes on.
  static void sql(const std::string& file, const std::string& statements) {
    std::string path = file + ".sql";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // shell reads it. Opening truncates, so a second call for the same database replaces the
    // earlier script and does not run it again.
    std::ofstream(path) << statements << "\n";
    ASSERT_EQ(std::system(("sqlite3 '" + file + "' < '" + path + "'").c_str()), 0);
  }
  // The path goes into the JSON as it is, so it must hold no double quote or backslash.
  static std::string jsonData(const std::string& file) {
    return R"({"driver":"SQLite3","settings":[{"name":"Database","value":")" + file + R"("}]})";
  }
  backend::DataSourceInstanceSettings settings(const std::string& file) const {
    backend::DataSourceInstanceSettings s;
    s.UID = "sqlite";
    s.JSONData = jsonData(file);
    return s;
  }
  // Configure runs before NewDatasource, so flags and hooks are in place when the instance is set
  // up and makes its first connection. A failure is recorded and gives nullptr.
  std::shared_ptr<SQLDatasource> engine(std::shared_ptr<RealAdapter> adapter,
                                        std::function<void(SQLDatasource&)> configure = {}) {
    auto ds = std::make_shared<SQLDatasource>(std::move(adapter));
    ds->SetLogger(log_.logger);
    if (configure) configure(*ds);
    auto created = ds->NewDatasource(settings(db_));
    EXPECT_TRUE(created.ok()) << created.error().message();
    return created.ok() ? *created : nullptr;
  }
  // The request carries the same settings and UID as engine() used. A failing query still gives an
  // ok result here and shows as Error in the returned response; only a failure of the whole
  // request trips the EXPECT.
  backend::DataResponse run(SQLDatasource& ds, const std::string& json) {
    auto res = ds.QueryData(core::Context::Background(),
                            requestFor(settings(db_), {dataQuery("A", json)}));
    EXPECT_TRUE(res.ok());
    return res.ok() ? res->Responses.at("A") : backend::DataResponse{};
  }

  testsupport::TestDirectory dir_{"orbiq-engine"};
  std::string db_;
  LogCapture log_;
};

TEST_F(SQLiteEngineTest, FactoryEngineAnswersQueriesAndHealth) {
  auto ds = plugin::newDatasource(core::Context::Background(), settings(db_));
  ASSERT_TRUE(ds.ok()) << ds.error().message();
  auto req = requestFor(
      settings(db_),
      {
          dataQuery(
              "TS",
              R"J({"rawSql":"SELECT ts AS time, host, cpu FROM metrics WHERE $__timeFilter(strftime('%Y-%m-%dT%H:%M:%SZ', ts)) ORDER BY ts"})J"),
          dataQuery("T", R"({"rawSql":"SELECT host, cpu FROM metrics ORDER BY cpu","format":1})"),
          dataQuery("E", R"({"rawSql":"SELECT nope FROM missing"})"),
          dataQuery("N", R"({"rawSql":"SELECT * FROM metrics WHERE 0"})"),
          dataQuery("M", R"({"rawSql":"SELECT 1 AS x WHERE '$__interval' <> ''","format":1})"),
      });
  // Five queries share one request, so the failure of E must leave the answers of the other four
  // untouched.
  auto res = (*ds)->QueryData(core::Context::Background(), req);
  ASSERT_TRUE(res.ok());

  const auto& ts = res->Responses.at("TS");
  ASSERT_FALSE(ts.Error) << ts.Error.message();
  ASSERT_EQ(ts.Frames.size(), 1u);
  const data::Frame& wide = *ts.Frames[0];
  EXPECT_EQ(wide.Meta->Type.str(), "timeseries-wide");
  EXPECT_THAT(wide.Meta->ExecutedQueryString,
              HasSubstr("julianday(strftime('%Y-%m-%dT%H:%M:%SZ', ts)) BETWEEN "
                        "julianday('2024-03-01 09:00:00') AND julianday('2024-03-01 10:00:00')"));
  ASSERT_EQ(wide.Fields.size(), 3u);  // time, cpu{host=a}, cpu{host=b}
  // Three of the four rows lie between 09:00 and 10:00: a and b at 09:00, a at 09:01. The wide
  // frame has one row for each distinct time, so two; the reading of 2024-03-02 is filtered out.
  EXPECT_EQ(wide.Rows(), 2u);
  // Field 2 is the series of host b and row 1 is 09:01, a time at which only host a has a reading.
  EXPECT_FALSE(std::get<std::optional<double>>(wide.At(2, 1)).has_value()) << "null fill";

  const auto& table = res->Responses.at("T");
  ASSERT_FALSE(table.Error);
  EXPECT_EQ(table.Frames[0]->Meta->PreferredVisualization, "table");
  EXPECT_EQ(table.Frames[0]->Rows(), 4u);

  const auto& failed = res->Responses.at("E");
  EXPECT_THAT(failed.Error.message(), StartsWith("error querying the database: "));
  EXPECT_THAT(failed.Error.message(), HasSubstr("no such table: missing"));
  EXPECT_TRUE(failed.Frames.empty());

  // A query without rows still gives one frame, but one without fields.
  const auto& none = res->Responses.at("N");
  EXPECT_FALSE(none.Error);
  ASSERT_EQ(none.Frames.size(), 1u);
  EXPECT_TRUE(none.Frames[0]->Fields.empty());

  EXPECT_FALSE(res->Responses.at("M").Error) << "unknown macros reach the database unchanged";
  // The macro's text stays inside the quoted literal, which is therefore not empty: the WHERE
  // holds and the one row comes back.
  EXPECT_EQ(res->Responses.at("M").Frames[0]->Rows(), 1u);

  backend::CheckHealthRequest health;
  health.PluginContext = req.PluginContext;
  auto h = (*ds)->CheckHealth(core::Context::Background(), health);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->Status, backend::HealthStatusOk);
  EXPECT_EQ(h->Message, "Data source is working");
}

TEST_F(SQLiteEngineTest, FactoryFailsOnBadSettings) {
  auto s = settings(db_);
  // A timeout may not be a fraction: the factory returns an error and no instance, so the mistake
  // shows before a query is run.
  s.JSONData = R"({"driver":"SQLite3","timeout":"1.5"})";
  auto ds = plugin::newDatasource(core::Context::Background(), s);
  ASSERT_FALSE(ds.ok());
  EXPECT_EQ(ds.error().message(), "invalid timeout");
}

TEST_F(SQLiteEngineTest, PerQueryConnectionsOpenTheirOwnDatabases) {
  std::string other = (dir_.path() / "other.db").string();
  sql(other, "CREATE TABLE only_here (v INTEGER); INSERT INTO only_here VALUES (42);");
  auto adapter = std::make_shared<RealAdapter>();
  auto ds = engine(adapter, [](SQLDatasource& d) { d.EnableMultipleConnections = true; });
  ASSERT_TRUE(ds);
  // RealAdapter looks for jsonData in the connection arguments and puts it in place of the data
  // source's whole settings JSON, so this pool opens other.db.
  std::string args = R"({"jsonData":)" + jsonData(other) + "}";
  auto dr =
      run(*ds, R"({"rawSql":"SELECT v FROM only_here","format":1,"connectionArgs":)" + args + "}");
  ASSERT_FALSE(dr.Error) << dr.Error.message();
  EXPECT_EQ(dr.Frames[0]->FloatAt(0, 0).value(), 42);
  EXPECT_TRUE(run(*ds, R"({"rawSql":"SELECT v FROM only_here","format":1})").Error)
      << "the default pool is on the main database";
  run(*ds, R"({"rawSql":"SELECT v FROM only_here","format":1,"connectionArgs":)" + args + "}");
  // The default pool connects once in engine() and the first query with arguments connects to
  // other.db. The query without arguments and the repeated one with the same arguments add none,
  // which leaves two.
  EXPECT_EQ(adapter->connects, 2) << "the per-argument pool is reused";
}

TEST_F(SQLiteEngineTest, ConnectionArgumentsNeedTheFeatureOrHeaderForwarding) {
  auto plain = engine(std::make_shared<RealAdapter>());
  // Even an empty arguments object counts as arguments and is refused.
  auto dr = run(*plain, R"({"rawSql":"SELECT 1","format":1,"connectionArgs":{}})");
  EXPECT_EQ(dr.Error.message(), "received connection arguments but the feature is not enabled");

  auto adapter = std::make_shared<RealAdapter>();
  // With header forwarding on, arguments are accepted although EnableMultipleConnections is off,
  // but they open no pool of their own.
  adapter->settings.ForwardHeaders = true;
  auto forwarding = engine(adapter);
  dr = run(*forwarding, R"({"rawSql":"SELECT 1 AS one","format":1,"connectionArgs":{"x":1}})");
  EXPECT_FALSE(dr.Error) << dr.Error.message();
  EXPECT_EQ(adapter->connects, 1) << "forwarding alone shares the default pool";
}

// Connect 0 happens in engine(), and the first run fails with "no such table". That text matches
// RetryOn, so the engine makes connect 1, during which the hook creates the table, and the second
// run reads 7.
TEST_F(SQLiteEngineTest, RetryOnMessageReconnectsAndRunsAgain) {
  auto adapter = std::make_shared<RealAdapter>();
  adapter->settings.Retries = 2;
  adapter->settings.RetryOn = {"no such table"};
  // The table appears while the engine reconnects.
  adapter->beforeConnect = [&](int attempt) {
    // The adapter passes the number of connects made before this one, so 1 is the first reconnect.
    // Creating the table at 0 would let the first run succeed and leave the retry untested.
    if (attempt == 1) sql(db_, "CREATE TABLE late (v INTEGER); INSERT INTO late VALUES (7);");
  };
  auto ds = engine(adapter);
  auto dr = run(*ds, R"({"rawSql":"SELECT v FROM late","format":1})");
  ASSERT_FALSE(dr.Error) << dr.Error.message();
  EXPECT_EQ(dr.Frames[0]->FloatAt(0, 0).value(), 7);
  // One failure is logged although Retries is 2: the loop stops at the first run that succeeds.
  EXPECT_EQ(log_.Count("warn", "query failed: error querying the database: "), 1u);
  EXPECT_EQ(log_.Count("warn", "Retrying 0 times"), 1u);
}

// The SQLite driver computes the whole result while the statement starts, so the deadline ends
// the statement itself. That failure enters the query error as text only (the kind is
// ErrorQuery), so the time-out retry, which looks for the deadline in the chain, does not run.
TEST_F(SQLiteEngineTest, DeadlineEndsASlowStatementWithoutATimeoutRetry) {
  // The recursion reads its bound from this table. Three million steps have to take longer than
  // the 100 ms timeout set below; a much smaller number could finish in time and give no error.
  sql(db_, "CREATE TABLE size (n INTEGER); INSERT INTO size VALUES (3000000);");
  const std::string slow =
      R"({"rawSql":"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < (SELECT n FROM size)) SELECT x FROM c","format":1})";
  // Both rounds expect the same outcome: allowing a retry must change nothing for this failure.
  for (int retries : {0, 1}) {
    SCOPED_TRACE(retries);
    auto adapter = std::make_shared<RealAdapter>();
    adapter->settings.Timeout = std::chrono::milliseconds(100);
    adapter->settings.Retries = retries;
    auto ds = engine(adapter);
    auto dr = run(*ds, slow);
    ASSERT_TRUE(dr.Error);
    EXPECT_THAT(dr.Error.message(),
                StartsWith("error querying the database: context deadline exceeded"));
    EXPECT_TRUE(core::Is(dr.Error, ErrorQuery));
    EXPECT_FALSE(core::IsDeadlineExceeded(dr.Error));
    // The log belongs to the fixture, so in the second round this count covers both rounds.
    EXPECT_EQ(log_.Count("warn", "connection timed out"), 0u);
  }
}

// By default a failed query is reported only in its own response. With Errors on, the failure of B
// becomes the error of the whole call, and the good answer of A is not delivered.
TEST_F(SQLiteEngineTest, ErrorsSettingFailsTheWholeRequest) {
  auto adapter = std::make_shared<RealAdapter>();
  adapter->settings.Errors = true;
  auto ds = engine(adapter);
  auto res = ds->QueryData(core::Context::Background(),
                           requestFor(settings(db_), {dataQuery("A", R"({"rawSql":"SELECT 1"})"),
                                                      dataQuery("B", R"({"rawSql":"bad sql"})")}));
  ASSERT_FALSE(res.ok());
  EXPECT_THAT(res.error().message(), StartsWith("error querying the database: "));
}

TEST_F(SQLiteEngineTest, HealthCheckOfAnUnreachableDatabase) {
  auto adapter = std::make_shared<RealAdapter>();
  auto ds = std::make_shared<SQLDatasource>(adapter);
  ds->SetLogger(log_.logger);
  // SQLite creates a missing database file but not a missing directory, so each connect to this
  // path fails.
  auto created = ds->NewDatasource(settings("/nonexistent-dir/x.db"));
  ASSERT_TRUE(created.ok()) << "a failing first ping still gives an instance";
  backend::CheckHealthRequest req;
  req.PluginContext.DataSourceInstanceSettings =
      std::make_shared<backend::DataSourceInstanceSettings>(settings("/nonexistent-dir/x.db"));
  auto failed = ds->CheckHealth(core::Context::Background(), req);
  // With no retries set on the adapter, the connect failure is the error of the call itself, not a
  // health status.
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().message(), StartsWith("SQLDriverConnect: "));

  // With retries the failure comes back inside the result.
  adapter->settings.Retries = 1;
  auto retrying = std::make_shared<SQLDatasource>(adapter);
  ASSERT_TRUE(retrying->NewDatasource(settings("/nonexistent-dir/x.db")).ok());
  auto res = retrying->CheckHealth(core::Context::Background(), req);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->Status, backend::HealthStatusError);
}

// Completion lists read from the data source itself.
class SQLiteCompletable : public Completable {
 public:
  // The engine holds this object as its Completable, so a shared pointer back would form a cycle
  // and neither would be freed. The test must set it, and keep the engine alive, before Tables
  // runs.
  std::weak_ptr<SQLDatasource> ds;
  core::Result<ResourceList> Schemas(const core::Context&, const Options&) override {
    return ResourceList(std::vector<std::string>{"main"});
  }
  core::Result<ResourceList> Tables(const core::Context& ctx, const Options&) override {
    // An empty query has no connection arguments and so selects the default pool. The UID has to
    // be the one that settings() gives.
    auto db = ds.lock()->GetDBFromQuery(Query{}, "sqlite");
    if (!db.ok()) return db.error();
    auto rows =
        (*db)->Query(ctx, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    if (!rows.ok()) return rows.error();
    std::vector<std::string> names;
    std::vector<data::Value> cell(1);
    while ((*rows)->Next()) {
      if (core::Error err = (*rows)->Scan(cell)) return err;
      // The name is expected as Bytes; std::get throws if the cell holds another type.
      names.push_back(std::get<data::Bytes>(cell[0]).data);
    }
    return ResourceList(names);
  }
  core::Result<ResourceList> Columns(const core::Context&, const Options&) override {
    return ErrorNotImplemented;
  }
};

TEST_F(SQLiteEngineTest, CompletableRoutesReadTheDatabase) {
  auto completable = std::make_shared<SQLiteCompletable>();
  auto ds = engine(std::make_shared<RealAdapter>(),
                   [&](SQLDatasource& d) { d.Completable = completable; });
  // The completable is handed over while the engine is being configured, but the engine is known
  // only once engine() returns. The link back is therefore closed here, before the first resource
  // call.
  completable->ds = ds;
  backend::CallResourceRequest req;
  req.Path = "tables";
  req.Method = "POST";
  req.Body = "{}";
  std::vector<backend::CallResourceResponse> sent;
  backend::CallResourceResponseSenderFunc sender([&](const backend::CallResourceResponse& r) {
    sent.push_back(r);
    return core::Error();
  });
  ASSERT_FALSE(ds->CallResource(core::Context::Background(), req, sender));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Status, 200);
  EXPECT_EQ(sent[0].Body, "[\"metrics\"]\n");
}

// The row limit at its bound on the real driver: the default of 1,000,000 on 1,000,001 rows, a
// limit of 2 on five rows, and exactly the limit. A cut result carries the warning notice.
TEST_F(SQLiteEngineTest, RowLimitOfTheDataSource) {
  struct Case {
    // Goes in right after the opening brace, so an entry must end in a comma.
    std::string setting;  // jsonData entry
    int64_t rows;
    size_t wantRows;
    std::string wantNotice;  // empty: none
  };
  // A limit may be a number or a string. Five rows under a limit of 5 carry no notice, as nothing
  // was cut, and -1 cuts nothing from its seven rows.
  const std::vector<Case> cases = {
      {"", 1000001, 1000000,
       "Results have been limited to 1000000 because the SQL row limit was reached"},
      {R"("rowLimit":2,)", 5, 2,
       "Results have been limited to 2 because the SQL row limit was reached"},
      {R"("rowLimit":"5",)", 5, 5, ""},
      {R"("rowLimit":-1,)", 7, 7, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting + std::to_string(c.rows));
    auto s = settings(db_);
    // Position 1 is just behind the brace: the second case gives
    // {"rowLimit":2,"driver":"SQLite3",... and the empty entry leaves the JSON as it was.
    s.JSONData.insert(1, c.setting);
    auto ds = plugin::newDatasource(core::Context::Background(), s);
    ASSERT_TRUE(ds.ok()) << ds.error().message();
    // Counts from 1 up to c.rows, since the last step starts from x = c.rows - 1. The text has no
    // double quotes, so it can stand in the query's JSON unescaped.
    const std::string sql =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
        std::to_string(c.rows) + ") SELECT x FROM c";
    auto res = (*ds)->QueryData(
        core::Context::Background(),
        requestFor(s, {dataQuery("A", R"({"rawSql":")" + sql + R"(","format":1})")}));
    ASSERT_TRUE(res.ok());
    const auto& dr = res->Responses.at("A");
    ASSERT_FALSE(dr.Error) << dr.Error.message();
    ASSERT_EQ(dr.Frames.size(), 1u);
    EXPECT_EQ(dr.Frames[0]->Rows(), c.wantRows);
    std::vector<std::string> notices;
    for (const auto& n : dr.Frames[0]->Meta->Notices) notices.push_back(n.Text);
    // Comparing the whole list also catches a second or unexpected notice.
    EXPECT_EQ(notices, c.wantNotice.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{c.wantNotice});
  }
}

}  // namespace
}  // namespace orbiq::sqlengine
