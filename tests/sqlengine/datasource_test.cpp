#include "sqlengine/datasource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/engine_fakes.h"
#include "support/eventually.h"

namespace orbiq::sqlengine {
namespace {

using ::testing::ElementsAre;
using testing::newEngine;
using testing::settingsWithUID;
using testing::TestAdapter;

TEST(NewDatasourceTest, StoresTheDefaultPoolUnderTheIdentity) {
  struct Case {
    std::string uid;
    int64_t id;
    std::string wantKey;
  };
  // A non-empty UID forms the key; with an empty one the numeric ID takes its place, so ID 12
  // gives "12-default".
  for (const Case& c : std::vector<Case>{{"abc", 3, "abc-default"}, {"", 12, "12-default"}}) {
    auto adapter = std::make_shared<TestAdapter>();
    auto ds = newEngine(adapter, settingsWithUID(c.uid, c.id));
    ASSERT_TRUE(ds);
    EXPECT_THAT(ds->CacheKeys(), ElementsAre(c.wantKey));
    EXPECT_EQ(adapter->connects, 1);
    EXPECT_EQ(ds->DriverSettings().Timeout, std::chrono::seconds(30));
  }
}

TEST(NewDatasourceTest, ConnectErrorsStopCreationUnchanged) {
  const core::Error timedOut = core::NewError("connection timed out");
  auto adapter = std::make_shared<TestAdapter>();
  std::shared_ptr<sqldb::DB> lateDB;
  adapter->connect = [&](const backend::DataSourceInstanceSettings&, std::string_view, int) {
    lateDB = sqldb::OpenFake([](std::string_view, const std::vector<data::Value>&) {
      return core::Result<std::vector<sqldb::FakeResultSet>>(std::vector<sqldb::FakeResultSet>{});
    });
    // The result carries both a pool and an error, as when a connect succeeds just too late.
    return ConnectResult{lateDB, timedOut};
  };
  auto ds = std::make_shared<SQLDatasource>(adapter);
  auto created = ds->NewDatasource(settingsWithUID("a"));
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), timedOut);
  EXPECT_TRUE(ds->CacheKeys().empty());
  // The test still holds lateDB, so the pool cannot have closed by losing its last reference:
  // creation has to close it.
  EXPECT_EQ(lateDB->Ping(core::Context::Background()), sqldb::ErrorDBClosed)
      << "the pool that came with the time-out is dropped";
}

TEST(NewDatasourceTest, CustomRouteOnADefaultPathStopsCreation) {
  for (std::string path : {"/tables", "/schemas", "/columns"}) {
    auto ds = std::make_shared<SQLDatasource>(std::make_shared<TestAdapter>());
    ds->CustomRoutes[path] = [](backend::httpadapter::ResponseWriter&,
                                const backend::httpadapter::Request&) {};
    auto created = ds->NewDatasource(settingsWithUID("a"));
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().message(),
              "unable to redefine " + path + ", use the Completable interface instead");
  }
}

// The instance manager disposes a replaced engine while calls may still run on it; its pools
// close only when the last of them lets the engine go.
TEST(DisposeTest, ConcurrentCallOutlivesDisposalAndPoolsCloseWithTheEngine) {
  auto adapter = std::make_shared<TestAdapter>();
  // set_value throws on a second call, so this test may send the "slow" statement only once.
  std::promise<void> entered, release;
  // std::function needs a copyable callable, and a shared_future can be copied into it where a
  // plain future cannot.
  std::shared_future<void> released = release.get_future().share();
  adapter->query = [&entered, released](const core::Context&, std::string_view sql,
                                        const std::vector<data::Value>&) {
    if (sql == "slow") {
      entered.set_value();
      released.wait();
    }
    return core::Result<std::vector<sqldb::FakeResultSet>>(testing::column({int64_t{1}}));
  };
  auto ds = newEngine(adapter, settingsWithUID("u"));
  auto pool = *ds->GetDBFromQuery(Query{}, "u");
  ASSERT_FALSE(pool->Ping(core::Context::Background()));
  EXPECT_EQ(pool->IdleCount(), 1u);

  // The call holds its own reference, as every running call does.
  std::thread call([running = ds] {
    auto res = running->QueryData(
        core::Context::Background(),
        testing::requestFor(settingsWithUID("u"),
                            {testing::dataQuery("A", R"({"rawSql":"slow","format":1})")}));
    ASSERT_TRUE(res.ok());
    EXPECT_FALSE(res->Responses.at("A").Error) << res->Responses.at("A").Error.message();
  });
  // Without this wait Dispose could run before the query has reached the driver, and nothing would
  // be in flight.
  entered.get_future().wait();
  ds->Dispose();
  // A second disposal must be harmless.
  ds->Dispose();
  EXPECT_EQ(pool->IdleCount(), 0u) << "disposal lets idle connections go";
  // From here the engine lives on through the running call alone.
  ds.reset();
  EXPECT_FALSE(pool->Ping(core::Context::Background())) << "the running call keeps the pool open";
  release.set_value();
  call.join();
  // The call's runner thread lets the engine go a moment after its answer.
  EXPECT_TRUE(testsupport::Eventually([&] {
    return pool->Ping(core::Context::Background()) == sqldb::ErrorDBClosed;
  })) << "the last reference closed the pools";
}

// A settings update makes a second instance of the same data source while the first still runs a
// call: both draw on one budget, with the newer one's limits.
TEST(DataSourceBudgetTest, ANewerInstanceTakesTheBudgetOverAndRetiresTheOlder) {
  const auto settings = settingsWithUID("takeover");
  auto older = std::make_shared<TestAdapter>();
  older->settings.MaxOpenConns = 2;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  older->query = [&entered, released](const core::Context&, std::string_view sql,
                                      const std::vector<data::Value>&) {
    if (sql == "hold") {
      entered.set_value();
      released.wait();
    }
    return core::Result<std::vector<sqldb::FakeResultSet>>(testing::column({int64_t{1}}));
  };
  auto v1 = newEngine(older, settings);
  std::thread call([&] {
    auto res = v1->QueryData(
        core::Context::Background(),
        testing::requestFor(settings, {testing::dataQuery("A", R"({"rawSql":"hold"})")}));
    ASSERT_TRUE(res.ok());
    EXPECT_FALSE(res->Responses.at("A").Error) << res->Responses.at("A").Error.message();
  });
  entered.get_future().wait();
  auto v1Pool = *v1->GetDBFromQuery(Query{}, "takeover");
  ASSERT_FALSE(v1Pool->Ping(core::Context::Background()));
  auto budget = v1->PoolBudget();
  EXPECT_EQ(budget->OpenCount(), 2) << "one in use, one idle";

  auto newer = std::make_shared<TestAdapter>();
  newer->settings.MaxOpenConns = 3;
  auto v2 = newEngine(newer, settings);
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->PoolBudget(), budget);
  EXPECT_EQ(budget->Limits().maxOpenConns, 3) << "the newer instance's limits";
  EXPECT_EQ(v1Pool->IdleCount(), 0u) << "the older instance's idle connection closed at once";
  EXPECT_EQ(budget->OpenCount(), 1);

  // The connection still in use counts: the newer instance gets two more, not three.
  auto v2Pool = *v2->GetDBFromQuery(Query{}, "takeover");
  auto a = v2Pool->Query(core::Context::Background(), "q");
  auto b = v2Pool->Query(core::Context::Background(), "q");
  ASSERT_TRUE(a.ok() && b.ok());
  auto [ctx, cancel] =
      core::WithTimeout(core::Context::Background(), std::chrono::milliseconds(50));
  core::ScopedCancel scoped(cancel);
  EXPECT_TRUE(core::IsDeadlineExceeded(v2Pool->Ping(ctx)));
  EXPECT_EQ(budget->OpenCount(), 3);

  // Back from its call, the older instance's connection closes instead of idling.
  release.set_value();
  call.join();
  EXPECT_EQ(v1Pool->IdleCount(), 0u);
  EXPECT_EQ(budget->OpenCount(), 2);
  (void)(*a)->Close();
  (void)(*b)->Close();
  EXPECT_EQ(v2Pool->IdleCount(), 2u);

  // The budget lives as long as an instance of the data source does.
  v1.reset();
  v2.reset();
  EXPECT_TRUE(testsupport::Eventually([] {
    return DataSourceBudget::Of("", "takeover")->Connections()->Limits().maxOpenConns == 100;
  }));
}

// A multi-tenant host may give data sources of different tenants the same UID (provisioned from
// one file): they are different data sources with budgets of their own.
TEST(DataSourceBudgetTest, TenantsNeverShareABudget) {
  const auto first = DataSourceBudget::Of("tenant-1", "provisioned");
  EXPECT_EQ(DataSourceBudget::Of("tenant-1", "provisioned"), first);
  EXPECT_NE(DataSourceBudget::Of("tenant-2", "provisioned"), first);
  EXPECT_NE(DataSourceBudget::Of("", "provisioned"), first);
}

TEST(ShouldRetryTest, MatchesSubstrings) {
  EXPECT_TRUE(shouldRetry({"x", "refused"}, "connection refused by host"));
  EXPECT_FALSE(shouldRetry({}, "connection refused"));
  // The match is case-sensitive; the empty list above matches nothing.
  EXPECT_FALSE(shouldRetry({"Refused"}, "connection refused"));
}

}  // namespace
}  // namespace orbiq::sqlengine
