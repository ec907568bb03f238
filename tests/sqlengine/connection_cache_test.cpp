/*
 * Checks how a cache of connection pools chooses, opens, replaces and limits them, with a fake
 * adapter whose connect function a test can swap. A lookup turns the identity and the query's raw
 * argument text into a key, then returns the pool stored there or has the adapter connect and
 * stores the result. The default pool is opened first, and a query without arguments fails for an
 * identity that has none. The pools share one budget, so a connection in use in one takes a slot
 * from the others, also after a reconnect has replaced a pool under its key.
 */
#include "sqlengine/connection_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/engine_fakes.h"

namespace orbiq::sqlengine {
namespace {

using ::testing::ElementsAre;
using testing::LogCapture;
using testing::settingsWithUID;
using testing::TestAdapter;
using ::testing::UnorderedElementsAre;

// Empty text leaves ConnectionArgs null, which means no arguments; {} counts as arguments and is
// refused when the feature is off.
Query queryWithArgs(std::string args) {
  Query q;
  if (!args.empty()) q.ConnectionArgs = std::make_shared<const std::string>(std::move(args));
  return q;
}

// A cache with its default pool for the identity "u", configured with the adapter's settings
// and its limits.
std::shared_ptr<ConnectionCache> openCache(const std::shared_ptr<TestAdapter>& adapter,
                                           bool multiple = false, LogCapture* log = nullptr) {
  // The budget takes its limits from adapter->settings here, so a test must change those before it
  // calls openCache. OpenDefault connects once, and the connect counts in the tests include that.
  auto cache = std::make_shared<ConnectionCache>(
      adapter, log ? log->logger : observability::log::DefaultLogger(),
      std::make_shared<sqldb::ConnectionBudget>(PoolLimitsOf(adapter->settings)));
  EXPECT_FALSE(cache->OpenDefault(settingsWithUID("u")));
  cache->Configure(adapter->settings, multiple);
  return cache;
}

TEST(ConnectionCacheTest, ChoosesPoolsByFeatureAndArguments) {
  struct Case {
    std::string name;
    bool multiple, forward;
    std::string args;
    std::string wantKey;  // empty: the error below
  };
  // With multiple off, arguments are an error unless headers are forwarded, and then they do not
  // affect the key. With it on, the key is the identity, a dash and the raw text.
  const std::vector<Case> cases = {
      {"no args", false, false, "", "u-default"},
      {"args refused", false, false, "{}", ""},
      {"forwarding alone shares the default", false, true, R"({"a":1})", "u-default"},
      {"per-argument pool", true, false, R"({"a":1})", R"(u-{"a":1})"},
      {"multiple without args", true, false, "", "u-default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto adapter = std::make_shared<TestAdapter>();
    adapter->settings.ForwardHeaders = c.forward;
    auto cache = openCache(adapter, c.multiple);
    auto choice = cache->getDBConnectionFromQuery(queryWithArgs(c.args), "u");
    if (!c.wantKey.empty()) {
      ASSERT_TRUE(choice.ok()) << choice.error().message();
      EXPECT_EQ(choice->key, c.wantKey);
    } else {
      ASSERT_FALSE(choice.ok());
      EXPECT_EQ(choice.error(), ErrorMissingMultipleConnectionsConfig);
      EXPECT_EQ(choice.error().message(),
                "received connection arguments but the feature is not enabled");
    }
  }
}

TEST(ConnectionCacheTest, PerArgumentPoolsAreKeyedByRawTextAndReused) {
  auto adapter = std::make_shared<TestAdapter>();
  auto cache = openCache(adapter, true);
  auto a = cache->getDBConnectionFromQuery(queryWithArgs(R"({"a":1})"), "u");
  // The same JSON with other spacing is another key, because the text is not normalised.
  auto spaced = cache->getDBConnectionFromQuery(queryWithArgs(R"({ "a": 1 })"), "u");
  auto again = cache->getDBConnectionFromQuery(queryWithArgs(R"({"a":1})"), "u");
  ASSERT_TRUE(a.ok() && spaced.ok() && again.ok());
  EXPECT_NE(a->conn->db, spaced->conn->db);
  EXPECT_EQ(a->conn->db, again->conn->db);
  // One connect for the default pool and one for each distinct text; the third lookup finds the
  // entry of the first.
  EXPECT_EQ(adapter->connects, 3);
  core::MutexLock lock(adapter->mu);
  EXPECT_THAT(adapter->connectArgs, ElementsAre("", R"({"a":1})", R"({ "a": 1 })"));
  EXPECT_THAT(cache->Keys(), UnorderedElementsAre("u-default", R"(u-{"a":1})", R"(u-{ "a": 1 })"));
}

TEST(ConnectionCacheTest, FailuresOfTheChoice) {
  auto adapter = std::make_shared<TestAdapter>();
  auto cache = openCache(adapter, true);
  // openCache stored a default pool only for "u", and a lookup does not open a missing one.
  auto other = cache->getDBConnectionFromQuery(Query{}, "someone-else");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), "unable to get default db connection");

  const core::Error refused = core::NewError("Missing password");
  adapter->connect = [&](const backend::DataSourceInstanceSettings&, std::string_view, int) {
    return ConnectResult{nullptr, refused};
  };
  auto perArgs = cache->getDBConnectionFromQuery(queryWithArgs("{}"), "u");
  ASSERT_FALSE(perArgs.ok());
  EXPECT_EQ(perArgs.error(), refused);

  // A pool that comes with the error is closed; success without a pool is refused.
  auto late = sqldb::OpenFake([](std::string_view, const std::vector<data::Value>&) {
    return core::Result<std::vector<sqldb::FakeResultSet>>(testing::column({}));
  });
  adapter->connect = [&](const backend::DataSourceInstanceSettings&, std::string_view, int) {
    return ConnectResult{late, core::NewError("connection timed out")};
  };
  // The same {} reaches the adapter again, as the new message shows, so the refusal above left no
  // entry under its key.
  EXPECT_EQ(cache->getDBConnectionFromQuery(queryWithArgs("{}"), "u").error().message(),
            "connection timed out");
  EXPECT_EQ(late->Ping(core::Context::Background()), sqldb::ErrorDBClosed);
  adapter->connect = [](const backend::DataSourceInstanceSettings&, std::string_view, int) {
    return ConnectResult{};
  };
  EXPECT_EQ(cache->getDBConnectionFromQuery(queryWithArgs("{}"), "u").error().message(),
            "driver returned no connection pool");
}

TEST(ConnectionCacheTest, ReconnectReplacesThePoolUnderItsKey) {
  auto adapter = std::make_shared<TestAdapter>();
  LogCapture log;
  auto cache = openCache(adapter, false, &log);
  auto before = cache->getDBConnection("u-default");
  ASSERT_TRUE(before);
  // The entry held in before still points to the old pool, so its closing can be checked once the
  // key leads to the new one.
  auto fresh = cache->dbReconnect(**before, Query{}, "u-default");
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ((*before)->db->Ping(core::Context::Background()), sqldb::ErrorDBClosed);
  EXPECT_EQ((*cache->getDBConnection("u-default"))->db, *fresh) << "later queries use it";
  EXPECT_EQ(log.Count("warn"), 0u);

  // A failed reconnect leaves the closed pool in place.
  adapter->connect = [](const backend::DataSourceInstanceSettings&, std::string_view, int) {
    return ConnectResult{nullptr, core::NewError("down")};
  };
  // The old pool is closed although connecting fails, so a lookup of the key still succeeds and
  // the error appears only when the pool is used.
  auto failed = cache->dbReconnect(**cache->getDBConnection("u-default"), Query{}, "u-default");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "down");
  EXPECT_EQ((*cache->getDBConnection("u-default"))->db, *fresh);
  EXPECT_EQ((*fresh)->Ping(core::Context::Background()), sqldb::ErrorDBClosed);
}

// The default pool, the per-argument pools and the pools of reconnects draw on one budget.
TEST(ConnectionCacheTest, EveryPoolSharesTheInstanceLimits) {
  auto adapter = std::make_shared<TestAdapter>();
  adapter->settings.MaxOpenConns = 2;
  auto cache = openCache(adapter, true);
  EXPECT_EQ(cache->Budget()->Limits().maxOpenConns, 2);
  auto a = cache->getDBConnectionFromQuery(queryWithArgs(R"({"a":1})"), "u");
  auto b = cache->getDBConnectionFromQuery(queryWithArgs(R"({"b":1})"), "u");
  ASSERT_TRUE(a.ok() && b.ok());
  // A result that is not closed keeps its connection checked out, so these two queries fill both
  // slots.
  auto holdA = a->conn->db->Query(core::Context::Background(), "q");
  auto holdB = b->conn->db->Query(core::Context::Background(), "q");
  ASSERT_TRUE(holdA.ok() && holdB.ok());
  EXPECT_EQ(cache->Budget()->OpenCount(), 2);

  auto [ctx, cancel] =
      core::WithTimeout(core::Context::Background(), std::chrono::milliseconds(50));
  core::ScopedCancel scoped(cancel);
  auto defaultPool = (*cache->getDBConnection("u-default"))->db;
  EXPECT_TRUE(core::IsDeadlineExceeded(defaultPool->Ping(ctx))) << "every slot is in use";
  // Reconnecting succeeds with no slot free, because connections take slots and pools do not.
  auto reconnected =
      cache->dbReconnect(**cache->getDBConnection("u-default"), Query{}, "u-default");
  ASSERT_TRUE(reconnected.ok());
  EXPECT_EQ((*reconnected)->Budget(), cache->Budget());
  EXPECT_TRUE(core::IsDeadlineExceeded((*reconnected)->Ping(ctx)));

  // Closing this result frees the slot the next Ping needs, which has no deadline and would
  // otherwise wait without end. The count stays at 2: the connection holdB keeps and the one the
  // Ping opened.
  EXPECT_FALSE((*holdA)->Close());
  EXPECT_FALSE((*reconnected)->Ping(core::Context::Background()));
  EXPECT_EQ(cache->Budget()->OpenCount(), 2);
}

TEST(ConnectionCacheTest, ConcurrentMissesOfOneKeyLeaveOneEntry) {
  auto adapter = std::make_shared<TestAdapter>();
  auto cache = openCache(adapter, true);
  std::vector<std::thread> tasks;
  for (int i = 0; i < 8; ++i) {
    tasks.emplace_back([&, i] {
      for (int j = 0; j < 20; ++j) {
        // j % 3 gives the texts {"n":0}, {"n":1} and {"n":2}, so with the default key four entries
        // must remain however the misses of the eight threads interleave.
        auto args = queryWithArgs(R"({"n":)" + std::to_string(j % 3) + "}");
        EXPECT_TRUE(cache->getDBConnectionFromQuery(args, "u").ok());
        // One thread alone reconnects, at j = 0, 5, 10 and 15, while the others go on with their
        // lookups; a replaced pool keeps its key and adds no entry.
        if (i == 0 && j % 5 == 0) {
          auto entry = cache->getDBConnection("u-default");
          (void)cache->dbReconnect(**entry, Query{}, "u-default");
        }
      }
    });
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(cache->Keys().size(), 4u);
  EXPECT_LE(cache->Budget()->OpenCount(), 100);
}

}  // namespace
}  // namespace orbiq::sqlengine
