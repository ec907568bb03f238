// The pool's limits: slots shared by the pools of one budget, waiting for a slot within the
// context, idle and lifetime limits (also without traffic), and abandoned operations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "sqldb/abandonment.h"
#include "sqldb/db.h"
#include "support/eventually.h"
#include "support/sqldb_fake.h"

namespace orbiq::sqldb {
namespace {

using core::Context;
using namespace std::chrono_literals;

// Counts the connections that are open at the driver and the most that ever were at once.
class CountingDriver : public Driver {
 public:
  core::Result<std::unique_ptr<Conn>> Open(const Context&, std::string_view) override {
    ++opened;
    int now = ++live;
    int peak = maxLive.load();
    while (now > peak && !maxLive.compare_exchange_weak(peak, now)) {
    }
    return std::unique_ptr<Conn>(new CountedConn(this));
  }
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  std::atomic<int> abandoned{0};  // connections told so before their close
  std::atomic<int> live{0};
  std::atomic<int> maxLive{0};

 private:
  class CountedConn : public Conn {
   public:
    explicit CountedConn(CountingDriver* d) : d_(d) {}
    ~CountedConn() override { (void)Close(); }
    core::Error Ping(const Context&) override { return {}; }
    void Abandoned() override {
      if (!closed_) ++d_->abandoned;
    }
    core::Result<std::unique_ptr<Rows>> Query(const Context&, std::string_view,
                                              const std::vector<data::Value>&) override {
      FakeResultSet set{FakeColumns({"v"}), {{int64_t{1}}}, {}};
      return std::unique_ptr<Rows>(new FakeRows({std::move(set)}));
    }
    core::Error Close() override {
      if (!closed_) {
        closed_ = true;
        --d_->live;
        ++d_->closed;
      }
      return {};
    }

   private:
    CountingDriver* d_;
    bool closed_ = false;
  };
};

PoolLimits limits(int64_t maxOpen, int64_t maxIdle = 100, core::Duration lifetime = 0s,
                  core::Duration idleTime = 0s) {
  return PoolLimits{maxOpen, maxIdle, lifetime, idleTime};
}

std::unique_ptr<Rows> query(DB& db, const Context& ctx = Context::Background()) {
  auto rows = db.Query(ctx, "q");
  EXPECT_TRUE(rows.ok()) << rows.error().message();
  return rows.ok() ? std::move(rows).value() : nullptr;
}

TEST(PoolLimits, FullPoolWaitsForAReturnOrUntilTheDeadline) {
  auto driver = std::make_shared<CountingDriver>();
  auto db = OpenDB(driver, "", std::make_shared<ConnectionBudget>(limits(2)));
  auto a = query(*db);
  auto b = query(*db);

  // The clock starts before the deadline is set, so the wait is never measured short.
  auto start = std::chrono::steady_clock::now();
  auto [ctx, cancel] = core::WithTimeout(Context::Background(), 100ms);
  core::ScopedCancel scoped(cancel);
  auto late = db->Query(ctx, "q");
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), core::ErrorDeadlineExceeded);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_TRUE(core::IsDeadlineExceeded(db->Ping(ctx)));
  EXPECT_EQ(driver->opened, 2);

  // A waiting checkout takes the connection handed back.
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto rows = query(*db);
    got = rows != nullptr;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got);
  EXPECT_FALSE(a->Close());
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(driver->opened, 2);

  // A cancelled waiter stops waiting too.
  auto [cancelled, cancelNow] = core::WithCancel(Context::Background());
  auto held = query(*db);
  std::thread canceller([cancelNow = cancelNow] {
    std::this_thread::sleep_for(50ms);
    cancelNow();
  });
  EXPECT_EQ(db->Ping(cancelled), core::ErrorCanceled);
  canceller.join();
  EXPECT_EQ(driver->maxLive, 2);
}

TEST(PoolLimits, ReturnedConnectionsBeyondTheLimitsClose) {
  struct Case {
    std::string name;
    PoolLimits limits;
    core::Duration heldFor;
    size_t wantIdle;
  };
  const std::vector<Case> cases = {
      {"idle limit", limits(5, 1), 0s, 1},
      {"no idle connections", limits(5, 0), 0s, 0},
      {"idle limit above the open limit", limits(2, 9), 0s, 2},
      {"lifetime passed while in use", limits(5, 5, 30ms), 40ms, 0},
      {"lifetime not yet passed", limits(5, 5, 10s), 0s, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto driver = std::make_shared<CountingDriver>();
    auto budget = std::make_shared<ConnectionBudget>(c.limits);
    auto db = OpenDB(driver, "", budget);
    std::vector<std::unique_ptr<Rows>> held;
    for (int i = 0; i < std::min<int64_t>(3, c.limits.maxOpenConns); ++i) {
      held.push_back(query(*db));
    }
    std::this_thread::sleep_for(c.heldFor);
    held.clear();
    EXPECT_EQ(db->IdleCount(), c.wantIdle);
    EXPECT_EQ(budget->IdleCount(), static_cast<int64_t>(c.wantIdle));
    EXPECT_EQ(driver->live, static_cast<int>(c.wantIdle));
    EXPECT_EQ(budget->OpenCount(), static_cast<int64_t>(c.wantIdle));
  }
}

TEST(PoolLimits, IdleConnectionsExpireWithoutTraffic) {
  struct Case {
    std::string name;
    PoolLimits limits;
  };
  for (const Case& c : std::vector<Case>{{"idle time", limits(5, 5, 0s, 100ms)},
                                         {"lifetime", limits(5, 5, 150ms, 0s)}}) {
    SCOPED_TRACE(c.name);
    auto driver = std::make_shared<CountingDriver>();
    auto db = OpenDB(driver, "", std::make_shared<ConnectionBudget>(c.limits));
    {
      auto a = query(*db);
      auto b = query(*db);
    }
    ASSERT_EQ(db->IdleCount(), 2u);
    EXPECT_TRUE(testsupport::Eventually([&] { return driver->closed == 2; }));
    EXPECT_EQ(db->IdleCount(), 0u);
    EXPECT_EQ(db->OpenCount(), 0u);
    // The pool works on as before.
    EXPECT_FALSE(db->Ping(Context::Background()));
    EXPECT_EQ(driver->opened, 3);
  }
}

TEST(PoolLimits, NewTimeLimitsApplyToIdleConnections) {
  auto driver = std::make_shared<CountingDriver>();
  auto budget = std::make_shared<ConnectionBudget>();  // ten minutes of idle time
  auto db = OpenDB(driver, "", budget);
  ASSERT_FALSE(db->Ping(Context::Background()));
  ASSERT_EQ(db->IdleCount(), 1u);
  budget->SetLimits(limits(5, 5, 0s, 100ms));
  EXPECT_EQ(db->IdleCount(), 1u);
  EXPECT_TRUE(testsupport::Eventually([&] { return driver->closed == 1; }));
}

TEST(PoolLimits, NoTimeLimitsKeepIdleConnections) {
  auto driver = std::make_shared<CountingDriver>();
  auto db = OpenDB(driver, "", std::make_shared<ConnectionBudget>(limits(5, 5, 0s, 0s)));
  query(*db);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(db->IdleCount(), 1u);
  EXPECT_EQ(driver->closed, 0);
}

TEST(PoolLimits, PoolsOfOneBudgetShareItsSlots) {
  auto driver = std::make_shared<CountingDriver>();
  auto budget = std::make_shared<ConnectionBudget>(limits(2));
  auto first = OpenDB(driver, "a", budget);
  auto second = OpenDB(driver, "b", budget);
  {
    auto a = query(*first);
    auto b = query(*first);
  }
  ASSERT_EQ(first->IdleCount(), 2u);
  // The second pool finds every slot taken by idle connections of the first: one of them goes.
  auto rows = query(*second);
  EXPECT_EQ(first->OpenCount(), 1u);
  EXPECT_EQ(second->OpenCount(), 1u);
  EXPECT_EQ(budget->OpenCount(), 2);
  EXPECT_EQ(driver->maxLive, 2);

  // In use everywhere: a checkout of either pool waits.
  auto held = query(*first);
  auto [ctx, cancel] = core::WithTimeout(Context::Background(), 50ms);
  core::ScopedCancel scoped(cancel);
  EXPECT_TRUE(core::IsDeadlineExceeded(second->Ping(ctx)));

  // A closed pool's connections in use still count until they are returned.
  EXPECT_FALSE(first->Close());
  EXPECT_EQ(budget->OpenCount(), 2);
  held.reset();
  EXPECT_EQ(budget->OpenCount(), 1);
  EXPECT_FALSE(second->Ping(Context::Background()));
}

TEST(PoolLimits, ShareBudgetMovesOpenConnectionsAndClosesWhatDoesNotFit) {
  auto driver = std::make_shared<CountingDriver>();
  auto shared = std::make_shared<ConnectionBudget>(limits(1));
  auto busy = OpenDB(driver, "busy", shared);
  auto inUse = query(*busy);

  auto joining = OpenDB(driver, "new");  // a budget of its own, as a new pool has
  ASSERT_FALSE(joining->Ping(Context::Background()));
  ASSERT_EQ(joining->IdleCount(), 1u);
  auto own = joining->Budget();
  joining->ShareBudget(shared);
  EXPECT_EQ(own->OpenCount(), 0);
  EXPECT_EQ(joining->IdleCount(), 0u) << "the budget had no room for it";
  EXPECT_EQ(shared->OpenCount(), 1);
  EXPECT_EQ(driver->live, 1);

  inUse.reset();
  auto rows = query(*joining);  // the idle connection of the other pool makes room
  EXPECT_EQ(shared->OpenCount(), 1);
  EXPECT_EQ(busy->OpenCount(), 0u);
}

TEST(PoolLimits, AbandonedOperationsCloseTheirConnection) {
  auto driver = std::make_shared<CountingDriver>();
  auto db = OpenDB(driver, "");
  auto abandonment = std::make_shared<Abandonment>();
  Context ctx = WithAbandonment(Context::Background(), abandonment);
  auto rows = query(*db, ctx);
  auto other = query(*db, WithAbandonment(Context::Background(), std::make_shared<Abandonment>()));
  abandonment->Raise();
  rows.reset();
  other.reset();
  EXPECT_EQ(driver->closed, 1) << "only the abandoned operation's connection";
  EXPECT_EQ(driver->abandoned, 1) << "told before it closed";
  EXPECT_EQ(db->IdleCount(), 1u);
  EXPECT_EQ(db->Budget()->OpenCount(), 1);
}

// 64 threads on four slots: one pool, or two pools of one budget (whose checkouts close each
// other's idle connections). Never more than four connections exist, and nobody waits forever.
TEST(PoolLimitsConcurrency, SixtyFourThreadsOnFourSlots) {
  for (bool twoPools : {false, true}) {
    SCOPED_TRACE(twoPools ? "two pools" : "one pool");
    auto driver = std::make_shared<CountingDriver>();
    auto budget = std::make_shared<ConnectionBudget>(limits(4, 2, 0s, 20ms));
    auto first = OpenDB(driver, "a", budget);
    auto second = twoPools ? OpenDB(driver, "b", budget) : first;
    std::atomic<int> failures{0}, timeouts{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 64; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(t);
        DB& db = t % 8 == 0 ? *second : *first;
        for (int i = 0; i < 40; ++i) {
          // Some checkouts give up after a short deadline; the others wait as long as it takes.
          auto [ctx, cancel] = i % 5 == 0 ? core::WithTimeout(Context::Background(), 1ms)
                                          : core::WithCancel(Context::Background());
          core::ScopedCancel scoped(cancel);
          auto rows = db.Query(ctx, "q");
          if (!rows.ok()) {
            if (core::IsDeadlineExceeded(rows.error())) {
              ++timeouts;
            } else {
              ++failures;
            }
            continue;
          }
          if (random() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
          EXPECT_FALSE((*rows)->Close());
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_LE(driver->maxLive, 4);
    EXPECT_LE(budget->OpenCount(), 4);
    // The janitor may be closing an idle connection right now.
    EXPECT_TRUE(testsupport::Eventually([&] {
      return budget->OpenCount() ==
                 static_cast<int64_t>(first->OpenCount() + (twoPools ? second->OpenCount() : 0)) &&
             driver->live == budget->OpenCount();
    }));
  }
}

}  // namespace
}  // namespace orbiq::sqldb
