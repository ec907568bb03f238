#include "sqlengine/datasource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "sqlengine/engine_fakes.h"

namespace orbiq::sqlengine {
namespace {

using testing::newEngine;
using testing::settingsWithUID;
using testing::TestAdapter;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

Query queryWithArgs(std::string args) {
  Query q;
  if (!args.empty()) q.ConnectionArgs = std::make_shared<const std::string>(std::move(args));
  return q;
}

TEST(NewDatasourceTest, StoresTheDefaultPoolUnderTheIdentity) {
  struct Case {
    std::string uid;
    int64_t id;
    std::string wantKey;
  };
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
    return ConnectResult{lateDB, timedOut};
  };
  auto ds = std::make_shared<SQLDatasource>(adapter);
  auto created = ds->NewDatasource(settingsWithUID("a"));
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), timedOut);
  EXPECT_TRUE(ds->CacheKeys().empty());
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

TEST(ConnectionCacheTest, ChoosesPoolsByFeatureAndArguments) {
  struct Case {
    std::string name;
    bool multiple, forward;
    std::string args;
    std::string wantKey;  // empty: the error below
    core::Error wantError;
  };
  const std::vector<Case> cases = {
      {"no args", false, false, "", "u-default", {}},
      {"args refused", false, false, "{}", "", ErrorMissingMultipleConnectionsConfig},
      {"forwarding alone shares the default", false, true, R"({"a":1})", "u-default", {}},
      {"per-argument pool", true, false, R"({"a":1})", R"(u-{"a":1})", {}},
      {"multiple without args", true, false, "", "u-default", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto adapter = std::make_shared<TestAdapter>();
    adapter->settings.ForwardHeaders = c.forward;
    auto ds = newEngine(adapter, settingsWithUID("u"), nullptr,
                        [&](SQLDatasource& d) { d.EnableMultipleConnections = c.multiple; });
    auto choice = ds->getDBConnectionFromQuery(queryWithArgs(c.args), "u");
    if (!c.wantKey.empty()) {
      ASSERT_TRUE(choice.ok()) << choice.error().message();
      EXPECT_EQ(choice->key, c.wantKey);
    } else {
      ASSERT_FALSE(choice.ok());
      EXPECT_EQ(choice.error(), c.wantError);
      EXPECT_EQ(choice.error().message(),
                "received connection arguments but the feature is not enabled");
    }
  }
}

TEST(ConnectionCacheTest, PerArgumentPoolsAreKeyedByRawTextAndReused) {
  auto adapter = std::make_shared<TestAdapter>();
  auto ds = newEngine(adapter, settingsWithUID("u"), nullptr,
                      [](SQLDatasource& d) { d.EnableMultipleConnections = true; });
  auto a = ds->GetDBFromQuery(queryWithArgs(R"({"a":1})"), "u");
  auto spaced = ds->GetDBFromQuery(queryWithArgs(R"({ "a": 1 })"), "u");
  auto again = ds->GetDBFromQuery(queryWithArgs(R"({"a":1})"), "u");
  ASSERT_TRUE(a.ok() && spaced.ok() && again.ok());
  EXPECT_NE(a->get(), spaced->get());
  EXPECT_EQ(a->get(), again->get());
  EXPECT_EQ(adapter->connects, 3);
  std::lock_guard lock(adapter->mu);
  EXPECT_THAT(adapter->connectArgs, ElementsAre("", R"({"a":1})", R"({ "a": 1 })"));
  EXPECT_THAT(ds->CacheKeys(),
              UnorderedElementsAre("u-default", R"(u-{"a":1})", R"(u-{ "a": 1 })"));
}

TEST(ConnectionCacheTest, FailuresOfTheChoice) {
  auto adapter = std::make_shared<TestAdapter>();
  auto ds = newEngine(adapter, settingsWithUID("u"), nullptr,
                      [](SQLDatasource& d) { d.EnableMultipleConnections = true; });
  auto other = ds->GetDBFromQuery(Query{}, "someone-else");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), "unable to get default db connection");

  const core::Error refused = core::NewError("Missing password");
  adapter->connect = [&](const backend::DataSourceInstanceSettings&, std::string_view, int) {
    return ConnectResult{nullptr, refused};
  };
  auto perArgs = ds->GetDBFromQuery(queryWithArgs("{}"), "u");
  ASSERT_FALSE(perArgs.ok());
  EXPECT_EQ(perArgs.error(), refused);
}

TEST(ConnectionCacheTest, ReconnectReplacesThePoolUnderItsKey) {
  auto adapter = std::make_shared<TestAdapter>();
  testing::LogCapture log;
  auto ds = newEngine(adapter, settingsWithUID("u"), &log);
  auto before = ds->getDBConnection("u-default");
  ASSERT_TRUE(before);
  auto fresh = ds->dbReconnect(**before, Query{}, "u-default");
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ((*before)->db->Ping(core::Context::Background()), sqldb::ErrorDBClosed);
  EXPECT_EQ(ds->GetDBFromQuery(Query{}, "u")->get(), fresh->get()) << "later queries use it";
  EXPECT_EQ(log.Count("warn"), 0u);

  // A failed reconnect leaves the closed pool in place.
  adapter->connect = [](const backend::DataSourceInstanceSettings&, std::string_view, int) {
    return ConnectResult{nullptr, core::NewError("down")};
  };
  auto failed = ds->dbReconnect(**ds->getDBConnection("u-default"), Query{}, "u-default");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "down");
  EXPECT_EQ(ds->GetDBFromQuery(Query{}, "u")->get(), fresh->get());
  EXPECT_EQ((*fresh)->Ping(core::Context::Background()), sqldb::ErrorDBClosed);
}

TEST(ConnectionCacheTest, ConcurrentMissesOfOneKeyLeaveOneEntry) {
  auto adapter = std::make_shared<TestAdapter>();
  auto ds = newEngine(adapter, settingsWithUID("u"), nullptr,
                      [](SQLDatasource& d) { d.EnableMultipleConnections = true; });
  std::vector<std::thread> tasks;
  for (int i = 0; i < 8; ++i) {
    tasks.emplace_back([&, i] {
      for (int j = 0; j < 20; ++j) {
        EXPECT_TRUE(ds->GetDBFromQuery(queryWithArgs(R"({"n":)" + std::to_string(j % 3) + "}"), "u")
                        .ok());
        if (i == 0 && j % 5 == 0) {
          auto entry = ds->getDBConnection("u-default");
          (void)ds->dbReconnect(**entry, Query{}, "u-default");
        }
      }
    });
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(ds->CacheKeys().size(), 4u);
}

// The instance manager disposes a replaced engine while calls may still run on it; its pools
// close only when the last of them lets the engine go.
TEST(DisposeTest, ConcurrentCallOutlivesDisposalAndPoolsCloseWithTheEngine) {
  auto adapter = std::make_shared<TestAdapter>();
  std::promise<void> entered, release;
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
  entered.get_future().wait();
  ds->Dispose();
  ds->Dispose();
  EXPECT_EQ(pool->IdleCount(), 0u) << "disposal lets idle connections go";
  ds.reset();
  EXPECT_FALSE(pool->Ping(core::Context::Background())) << "the running call keeps the pool open";
  release.set_value();
  call.join();
  EXPECT_EQ(pool->Ping(core::Context::Background()), sqldb::ErrorDBClosed)
      << "the last reference closed the pools";
}

TEST(ShouldRetryTest, MatchesSubstrings) {
  EXPECT_TRUE(shouldRetry({"x", "refused"}, "connection refused by host"));
  EXPECT_FALSE(shouldRetry({}, "connection refused"));
  EXPECT_FALSE(shouldRetry({"Refused"}, "connection refused"));
}

}  // namespace
}  // namespace orbiq::sqlengine
