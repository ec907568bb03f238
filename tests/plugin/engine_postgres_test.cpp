// The engine over a real PostgreSQL through psqlODBC (skipped when ORBIQ_PG_PORT is unset).
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "plugin/new_datasource.h"
#include "real_adapter.h"
#include "server_data_source.h"
#include "support/databases.h"
#include "support/engine_fakes.h"
#include "support/eventually.h"
#include "support/private_postgres.h"

namespace orbiq::sqlengine {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using testsupport::Env;

class PostgresEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ORBIQ_REQUIRE_POSTGRES(); }
  // The password is a secure entry, as a configured data source keeps it.
  // `extra` entries go first (their values must need no JSON escapes).
  using Entries = std::vector<std::pair<std::string, std::string>>;
  static backend::DataSourceInstanceSettings settings(
      const std::string& password, const std::string& port = Env("ORBIQ_PG_PORT"),
      const Entries& extra = {}) {
    testsupport::ServerSource source{.uid = "pg", .port = port, .password = password};
    for (const auto& [name, value] : extra) {
      source.entries += R"({"name":")" + name + R"(","value":")" + value + R"("},)";
    }
    return testsupport::ServerSettings(source);
  }
  LogCapture log_;
};

TEST_F(PostgresEngineTest, QueriesRunInParallelAndLongSeriesWiden) {
  auto ds = plugin::newDatasource(core::Context::Background(), settings(Env("ORBIQ_PG_PASSWORD")));
  ASSERT_TRUE(ds.ok()) << ds.error().message();
  std::vector<backend::DataQuery> queries;
  for (int i = 0; i < 4; ++i) {
    queries.push_back(dataQuery("S" + std::to_string(i),
                                R"({"rawSql":"SELECT pg_sleep(0.5) AS slept","format":1})"));
  }
  queries.push_back(dataQuery(
      "TS",
      R"J({"rawSql":"SELECT t AS time, h AS host, v FROM (VALUES (timestamp '2024-03-01 09:00:00', 'a', 1.0), (timestamp '2024-03-01 09:00:00', 'b', 2.0), (timestamp '2024-03-01 09:05:00', 'a', 3.0)) AS x(t, h, v) WHERE $__timeFilter(t) ORDER BY t"})J"));
  queries.push_back(dataQuery("E", R"({"rawSql":"SELECT * FROM no_such_table"})"));
  auto start = std::chrono::steady_clock::now();
  auto res = (*ds)->QueryData(core::Context::Background(),
                              requestFor(settings(Env("ORBIQ_PG_PASSWORD")), queries));
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(res.ok());
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(res->Responses.at("S" + std::to_string(i)).Error);
  }
  EXPECT_LT(elapsed, std::chrono::milliseconds(1900)) << "four 0.5 s sleeps ran one by one";

  const auto& ts = res->Responses.at("TS");
  ASSERT_FALSE(ts.Error) << ts.Error.message();
  EXPECT_EQ(ts.Frames[0]->Meta->Type.str(), "timeseries-wide");
  EXPECT_EQ(ts.Frames[0]->Fields.size(), 3u);

  const auto& failed = res->Responses.at("E");
  EXPECT_THAT(failed.Error.message(), StartsWith("error querying the database: "));
  EXPECT_THAT(failed.Error.message(), HasSubstr("no_such_table"));
}

// A deadline that ends the statement itself is a query error by its text only, so the time-out
// retry does not run, even with retries configured.
TEST_F(PostgresEngineTest, DeadlineDuringTheStatementIsAQueryError) {
  auto adapter = std::make_shared<RealAdapter>();
  adapter->settings.Timeout = std::chrono::milliseconds(500);
  adapter->settings.Retries = 1;
  auto ds = std::make_shared<SQLDatasource>(adapter);
  ds->SetLogger(log_.logger);
  const auto s = settings(Env("ORBIQ_PG_PASSWORD"));
  ASSERT_TRUE(ds->NewDatasource(s).ok());
  auto res = ds->QueryData(
      core::Context::Background(),
      requestFor(s, {dataQuery("A", R"({"rawSql":"SELECT pg_sleep(2) AS slept","format":1})")}));
  ASSERT_TRUE(res.ok());
  const auto& dr = res->Responses.at("A");
  EXPECT_EQ(dr.Error.message(), "error querying the database: context deadline exceeded");
  EXPECT_TRUE(core::Is(dr.Error, ErrorQuery));
  EXPECT_FALSE(core::IsDeadlineExceeded(dr.Error));
  EXPECT_EQ(log_.Count("warn", "connection timed out"), 0u);
  EXPECT_EQ(adapter->connects, 1) << "no reconnect";
}

// With a server-side cursor (UseDeclareFetch) rows arrive in slices while they are read, so the
// deadline can pass then: that error keeps the deadline in its chain and the time-out retry
// reconnects and runs the statement again under a fresh deadline. The first run is slow, the
// second fast (a sequence counts the runs).
TEST_F(PostgresEngineTest, DeadlineWhileReadingRowsRetriesOnTimeout) {
  const std::string seq = "orbiq_timeout_retry_" + std::to_string(::getpid());
  auto admin = testsupport::OpenOdbcPool(testsupport::PostgresConnectionString());
  testsupport::Exec(*admin, "drop sequence if exists " + seq);
  testsupport::Exec(*admin, "create sequence " + seq);
  const std::string json =
      R"({"rawSql":"WITH run AS (SELECT nextval(')" + seq +
      R"(') AS n) SELECT x, pg_sleep(CASE WHEN run.n = 1 THEN 0.1 ELSE 0 END) AS slept FROM run, generate_series(1, 10) x","format":1})";
  const auto s = settings(Env("ORBIQ_PG_PASSWORD"), Env("ORBIQ_PG_PORT"),
                          {{"UseDeclareFetch", "1"}, {"Fetch", "1"}});
  for (int retries : {0, 1}) {
    SCOPED_TRACE(retries);
    testsupport::Exec(*admin, "select setval('" + seq + "', 1, false)");
    auto adapter = std::make_shared<RealAdapter>();
    adapter->settings.Timeout = std::chrono::milliseconds(500);
    adapter->settings.Retries = retries;
    LogCapture log;
    auto ds = std::make_shared<SQLDatasource>(adapter);
    ds->SetLogger(log.logger);
    ASSERT_TRUE(ds->NewDatasource(s).ok());
    auto res = ds->QueryData(core::Context::Background(), requestFor(s, {dataQuery("A", json)}));
    ASSERT_TRUE(res.ok());
    const auto& dr = res->Responses.at("A");
    if (retries == 0) {
      EXPECT_EQ(dr.Error.message(), "context deadline exceeded: Could not process SQL results");
      EXPECT_TRUE(core::IsDeadlineExceeded(dr.Error));
      EXPECT_EQ(log.Count("warn"), 0u);
    } else {
      ASSERT_FALSE(dr.Error) << dr.Error.message();
      EXPECT_EQ(dr.Frames.at(0)->Rows(), 10u);
      EXPECT_EQ(log.Count("warn", "connection timed out. retrying 0 times"), 1u);
      EXPECT_EQ(adapter->connects, 2) << "one reconnect";
    }
  }
  testsupport::Exec(*admin, "drop sequence " + seq);
  EXPECT_FALSE(admin->Close());
}

TEST_F(PostgresEngineTest, RefusedLoginStillCreatesTheInstanceAndFailsHealth) {
  auto ds = plugin::newDatasource(core::Context::Background(), settings("wrong-password"));
  ASSERT_TRUE(ds.ok()) << "a fast refusal still gives a pool";
  backend::CheckHealthRequest req;
  req.PluginContext.DataSourceInstanceSettings =
      std::make_shared<backend::DataSourceInstanceSettings>(settings("wrong-password"));
  auto health = (*ds)->CheckHealth(core::Context::Background(), req);
  ASSERT_FALSE(health.ok());
  EXPECT_THAT(health.error().message(), HasSubstr("password authentication failed"));
  EXPECT_EQ(health.error().message().find("wrong-password"), std::string::npos)
      << "the secret stays out of the error";

  auto good =
      plugin::newDatasource(core::Context::Background(), settings(Env("ORBIQ_PG_PASSWORD")));
  ASSERT_TRUE(good.ok());
  req.PluginContext.DataSourceInstanceSettings =
      std::make_shared<backend::DataSourceInstanceSettings>(settings(Env("ORBIQ_PG_PASSWORD")));
  auto ok = (*good)->CheckHealth(core::Context::Background(), req);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->Message, "Data source is working");
}

// A server that accepts the connection and never completes the login, reached by a data source
// whose instance already exists (made while the port refused, so its pool's dialect is not known
// yet): the dialect lookup connects within the query's own deadline and is watched like the
// statement, so the query is answered by its deadline plus the grace period.
TEST_F(PostgresEngineTest, LoginThatNeverCompletesIsAnsweredByTheDeadline) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t length = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  const auto s = settings(Env("ORBIQ_PG_PASSWORD"), std::to_string(ntohs(addr.sin_port)));

  // Bound but not listening: the connect is refused at once, and the instance is made.
  auto adapter = std::make_shared<RealAdapter>();
  adapter->settings.Timeout = std::chrono::seconds(1);
  auto ds = std::make_shared<SQLDatasource>(adapter);
  ASSERT_TRUE(ds->NewDatasource(s).ok());
  // Listening now: the kernel completes every connection, and nothing ever answers on it.
  ASSERT_EQ(::listen(listener, 64), 0);

  const auto start = std::chrono::steady_clock::now();
  auto res = ds->QueryData(
      core::Context::Background(),
      requestFor(s, {dataQuery("A", R"J({"rawSql":"SELECT 1 WHERE $__timeFilter(t)"})J")}));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->Responses.at("A").Error.message(),
            "error querying the database: context deadline exceeded");
  // The deadline (1 s) and the grace period (1 s), once.
  EXPECT_LT(took, std::chrono::milliseconds(3500));
  // Closing the port ends the login; the test ends only once the call left behind has returned.
  ::close(listener);
  EXPECT_TRUE(testsupport::Eventually([&] { return ds->Budget()->Stuck()->Count() == 0; }));
}

TEST_F(PostgresEngineTest, RetryOnMessageReconnects) {
  auto adapter = std::make_shared<RealAdapter>();
  adapter->settings.Retries = 1;
  adapter->settings.RetryOn = {"retry_probe"};
  auto ds = std::make_shared<SQLDatasource>(adapter);
  ds->SetLogger(log_.logger);
  ASSERT_TRUE(ds->NewDatasource(settings(Env("ORBIQ_PG_PASSWORD"))).ok());
  auto res =
      ds->QueryData(core::Context::Background(),
                    requestFor(settings(Env("ORBIQ_PG_PASSWORD")),
                               {dataQuery("A", R"({"rawSql":"SELECT * FROM retry_probe"})")}));
  ASSERT_TRUE(res.ok());
  EXPECT_TRUE(res->Responses.at("A").Error);
  EXPECT_EQ(adapter->connects, 2) << "one reconnect";
  EXPECT_EQ(log_.Count("warn", "query failed: "), 1u);
}

TEST_F(PostgresEngineTest, HealthFollowsTheDatabaseAwayAndBack) {
  // A cluster of the test's own: stopping the shared one would fail other tests.
  testsupport::PrivatePostgres pg;
  ASSERT_TRUE(pg.Started()) << pg.Error();
  const auto s = settings(pg.Var("ORBIQ_PG_PASSWORD"), pg.Var("ORBIQ_PG_PORT"));
  auto ds = plugin::newDatasource(core::Context::Background(), s);
  ASSERT_TRUE(ds.ok()) << ds.error().message();
  backend::CheckHealthRequest req;
  req.PluginContext.DataSourceInstanceSettings =
      std::make_shared<backend::DataSourceInstanceSettings>(s);
  auto health = [&] { return (*ds)->CheckHealth(core::Context::Background(), req); };

  auto res = (*ds)->QueryData(
      core::Context::Background(),
      requestFor(s, {dataQuery("A", R"({"rawSql":"SELECT 1 AS one","format":1})")}));
  ASSERT_TRUE(res.ok());
  ASSERT_FALSE(res->Responses.at("A").Error) << res->Responses.at("A").Error.message();
  ASSERT_TRUE(health().ok());

  ASSERT_TRUE(pg.StopServer());
  auto down = health();
  ASSERT_FALSE(down.ok()) << "an idle pooled connection must not answer for a stopped server";
  EXPECT_THAT(down.error().message(), StartsWith("SQLDriverConnect: {08001} "));
  EXPECT_THAT(down.error().message(), HasSubstr("Connection refused"));

  ASSERT_TRUE(pg.StartServer());
  auto up = health();
  ASSERT_TRUE(up.ok()) << up.error().message();
  EXPECT_EQ(up->Status, backend::HealthStatusOk);
  EXPECT_EQ(up->Message, "Data source is working");
}

// Replaced instances must not keep their database connections for the life of the process.
TEST_F(PostgresEngineTest, DroppedEnginesCloseTheirConnections) {
  const std::string application = "orbiq-dispose-" + std::to_string(::getpid());
  // libpq's application_name tells this test's connections apart in pg_stat_activity.
  const auto s = settings(Env("ORBIQ_PG_PASSWORD"), Env("ORBIQ_PG_PORT"),
                          {{"pqopt", "{application_name=" + application + "}"}});
  auto watcher = testsupport::OpenOdbcPool(testsupport::PostgresConnectionString());
  auto connections = [&] {
    auto rows = watcher->Query(core::Context::Background(),
                               "select count(*)::int4 from pg_stat_activity where "
                               "application_name = '" +
                                   application + "'");
    std::vector<data::Value> cell(1);
    if (!rows.ok() || !(*rows)->Next() || (*rows)->Scan(cell)) return -1;
    return static_cast<int>(std::get<int64_t>(cell[0]));
  };
  // A backend leaves pg_stat_activity a moment after its client has disconnected.
  auto settled = [&] {
    int n = connections();
    for (int i = 0; i < 100 && n != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      n = connections();
    }
    return n;
  };
  const auto req =
      requestFor(s, {dataQuery("A", R"({"rawSql":"SELECT 1 AS one","format":1})"),
                     dataQuery("B", R"({"rawSql":"SELECT pg_sleep(0.2) AS slept","format":1})")});
  std::vector<std::shared_ptr<sqldb::DB>> keptPools;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto created = plugin::newDatasource(core::Context::Background(), s);
    ASSERT_TRUE(created.ok()) << created.error().message();
    std::shared_ptr<SQLDatasource> ds = std::move(created).value();
    auto res = ds->QueryData(core::Context::Background(), req);
    ASSERT_TRUE(res.ok());
    ASSERT_FALSE(res->Responses.at("B").Error) << res->Responses.at("B").Error.message();
    EXPECT_GE(connections(), 1);
    // Someone may still hold a pool (a completion source, say): it closes with its engine.
    keptPools.push_back(*ds->GetDBFromQuery(Query{}, "pg"));
    ds->Dispose();
    ds->Dispose();
    EXPECT_EQ(settled(), 0) << "disposal lets the idle connections go";
    EXPECT_FALSE(ds->QueryData(core::Context::Background(), req)->Responses.at("A").Error)
        << "a disposed engine still answers";
    EXPECT_GE(connections(), 1);
    ds.reset();
    EXPECT_EQ(settled(), 0);
    EXPECT_EQ(keptPools.back()->Ping(core::Context::Background()), sqldb::ErrorDBClosed);
  }
  EXPECT_FALSE(watcher->Close());
}

// The row limit at its bound through psqlODBC: the default of 1,000,000 on 1,000,001 rows, a
// limit of 2 on five rows, and exactly the limit. A cut result carries the warning notice.
TEST_F(PostgresEngineTest, RowLimitOfTheDataSource) {
  struct Case {
    std::string setting;  // jsonData entry
    int64_t rows;
    size_t wantRows;
    std::string wantNotice;  // empty: none
  };
  const std::vector<Case> cases = {
      {"", 1000001, 1000000,
       "Results have been limited to 1000000 because the SQL row limit was reached"},
      {R"("rowLimit":2,)", 5, 2,
       "Results have been limited to 2 because the SQL row limit was reached"},
      {R"("rowLimit":5,)", 5, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting + std::to_string(c.rows));
    auto s = settings(Env("ORBIQ_PG_PASSWORD"));
    s.JSONData.insert(1, c.setting);
    auto ds = plugin::newDatasource(core::Context::Background(), s);
    ASSERT_TRUE(ds.ok()) << ds.error().message();
    const std::string sql = "SELECT x FROM generate_series(1, " + std::to_string(c.rows) + ") x";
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
    EXPECT_EQ(notices, c.wantNotice.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{c.wantNotice});
  }
}

// Pool limits at their bound on the real server: with maxOpenConns 3, eight parallel statements
// never have more than three connections at the server, and they all finish.
TEST_F(PostgresEngineTest, MaxOpenConnsHoldsAtTheServer) {
  const std::string application = "orbiq-engine-limit-" + std::to_string(::getpid());
  auto s = settings(Env("ORBIQ_PG_PASSWORD"), Env("ORBIQ_PG_PORT"),
                    {{"pqopt", "{application_name=" + application + "}"}});
  s.JSONData.insert(1, R"("maxOpenConns":3,)");
  auto ds = plugin::newDatasource(core::Context::Background(), s);
  ASSERT_TRUE(ds.ok()) << ds.error().message();
  // Each statement reports how many connections of the data source the server has then.
  const std::string sql =
      "SELECT (SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + application +
      "') AS n FROM pg_sleep(0.2)";
  std::vector<backend::DataQuery> queries;
  for (int i = 0; i < 8; ++i) {
    queries.push_back(
        dataQuery("Q" + std::to_string(i), R"({"rawSql":")" + sql + R"(","format":1})"));
  }
  auto start = std::chrono::steady_clock::now();
  auto res = (*ds)->QueryData(core::Context::Background(), requestFor(s, queries));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(res.ok());
  for (const auto& [ref, dr] : res->Responses) {
    ASSERT_FALSE(dr.Error) << ref << ": " << dr.Error.message();
    auto n = dr.Frames[0]->FloatAt(0, 0);
    ASSERT_TRUE(n.ok());
    EXPECT_LE(*n, 3.0) << ref;
  }
  EXPECT_GE(took, std::chrono::milliseconds(600)) << "three rounds of at most three";
  EXPECT_LE((*ds)->PoolBudget()->OpenCount(), 3);
}

}  // namespace
}  // namespace orbiq::sqlengine
