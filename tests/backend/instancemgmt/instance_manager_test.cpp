/*
 * Checks that the instance manager keeps one instance per cache key, replaces it when the settings
 * or the host configuration change, and disposes the old one after a delay. Tests call get() on a
 * manager made from the fixture's factory, then compare the returned pointers, the factory's list
 * of made instances and the metrics. Locker, which locks by cache key, and DelayedTasks, which
 * runs functions at their due times, are tested on their own at the end.
 */
#include "backend/instancemgmt/instance_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <barrier>
#include <condition_variable>

#include "backend/instancemgmt/datasource_instance_provider.h"
#include "backend/instancemgmt/delayed_tasks.h"
#include "backend/instancemgmt/locker.h"
#include "backend/tenant.h"
#include "support/eventually.h"
#include "test_instances.h"

namespace orbiq::backend::instancemgmt {
namespace {

using namespace std::chrono_literals;
using testing::ContextFor;
using testing::DisposableInstance;
using testing::RecordingFactory;
using testing::TestMetrics;
using ::testing::ThrowsMessage;

class ManagerFixture : public ::testing::Test {
 protected:
  // The default of 1ms lets disposals happen during a test. Tests pass 1h when no disposal may
  // fall due while they run.
  std::unique_ptr<InstanceManager> newManager(core::Duration delay = 1ms) {
    return NewInstanceManager(
        std::make_shared<DataSourceInstanceProvider>(factory_.Func(), metrics_.metrics),
        ManagerOptions{.DisposeDelay = delay, .Metrics = metrics_.metrics});
  }
  // Reports a failed lookup and returns null, so the caller carries on. It also runs on worker
  // threads, where a fatal assertion could not end the test.
  std::shared_ptr<Instance> get(InstanceManager& manager, const PluginContext& pc,
                                const core::Context& ctx = core::Context::Background()) {
    auto got = manager.Get(ctx, pc);
    // The streamed part is evaluated only when the check fails, so error() is not called on a good
    // result.
    EXPECT_TRUE(got.ok()) << got.error().message();
    return got.ok() ? *got : nullptr;
  }

  // Has to outlive the managers, because destroying a manager still runs waiting disposals that
  // lower the gauge.
  TestMetrics metrics_;
  RecordingFactory factory_;
};

TEST_F(ManagerFixture, ConcurrentFirstCallsCreateOneInstance) {
  factory_.delay = 20ms;  // keeps the first creation running while the others arrive
  auto manager = newManager();
  constexpr int kCalls = 16;
  // Releases all 16 threads together, so they ask while the first creation is still running.
  std::barrier start(kCalls);
  // Sized up front so that each thread writes only its own slot and no lock is needed; the slots
  // are read after the joins.
  std::vector<std::shared_ptr<Instance>> got(kCalls);
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; i++) {
    calls.emplace_back([&, i] {
      start.arrive_and_wait();
      got[i] = get(*manager, ContextFor(7));
    });
  }
  for (auto& t : calls) t.join();
  ASSERT_EQ(factory_.Made().size(), 1u);
  for (const auto& instance : got) EXPECT_EQ(instance, factory_.Made()[0]);
  EXPECT_EQ(metrics_.Created(), 1);
  EXPECT_EQ(metrics_.Active(), 1);
}

TEST_F(ManagerFixture, LaterUpdatedReplacesAndDisposesTheOldOneFiveSecondsLater) {
  auto manager = NewInstanceManager(
      std::make_shared<DataSourceInstanceProvider>(factory_.Func(), metrics_.metrics),
      ManagerOptions{.Metrics = metrics_.metrics});  // the default delay
  auto first = get(*manager, ContextFor(7, 100));
  EXPECT_EQ(get(*manager, ContextFor(7, 100)), first);

  // Taken before the replacing call, so the measured wait cannot come out shorter than the real
  // delay.
  auto replacedAt = std::chrono::steady_clock::now();
  auto second = get(*manager, ContextFor(7, 200));
  ASSERT_NE(second, first);
  EXPECT_EQ(get(*manager, ContextFor(7, 200)), second);
  EXPECT_EQ(metrics_.Active(), 2);  // +1 at once, -1 only after the delay
  auto old = factory_.Disposable(0);
  EXPECT_EQ(old->Disposals(), 0);

  ASSERT_TRUE(testsupport::Eventually([&] { return old->Disposals() == 1; }, 10000ms));
  auto waited = old->DisposedAt() - replacedAt;
  EXPECT_GE(waited, 5s);
  // Leaves two seconds for slow scheduling, while the 10s limit above only ends a wait that would
  // not succeed.
  EXPECT_LT(waited, 7s);
  EXPECT_EQ(metrics_.Active(), 1);
  EXPECT_EQ(factory_.Disposable(1)->Disposals(), 0);
  EXPECT_EQ(metrics_.Created(), 2);
}

TEST_F(ManagerFixture, HostConfigurationGainingAKeyReplaces) {
  auto manager = newManager();
  const OrbiqCfg::Map ab = {{"a", "1"}, {"b", "2"}};
  OrbiqCfg::Map ba;
  ba.emplace("b", "2");
  ba.emplace("a", "1");
  const OrbiqCfg::Map abc = {{"a", "1"}, {"b", "2"}, {"c", "3"}};

  auto first = get(*manager, ContextFor(7, 1, &ab));
  // The same entries in another insertion order are no change, so the cached instance stays.
  EXPECT_EQ(get(*manager, ContextFor(7, 1, &ba)), first);
  auto second = get(*manager, ContextFor(7, 1, &abc));
  EXPECT_NE(second, first);
  EXPECT_EQ(factory_.Made().size(), 2u);
}

TEST_F(ManagerFixture, TenantAndPlainKeysUseSeparateInstances) {
  auto manager = newManager();
  const core::Context plain = core::Context::Background();
  auto forPlain = get(*manager, ContextFor(7), plain);
  auto forT1 = get(*manager, ContextFor(7), WithTenantID(plain, "t1"));
  auto forT2 = get(*manager, ContextFor(7), WithTenantID(plain, "t2"));
  EXPECT_NE(forPlain, forT1);
  EXPECT_NE(forT1, forT2);
  // Asking again returns the earlier instances, so adding a key does not push out another one. The
  // gauge of 3 stands for plain, t1 and t2.
  EXPECT_EQ(get(*manager, ContextFor(7), WithTenantID(plain, "t1")), forT1);
  EXPECT_EQ(get(*manager, ContextFor(7), plain), forPlain);
  EXPECT_EQ(metrics_.Active(), 3);
}

TEST_F(ManagerFixture, FailingFactoryKeepsTheOutdatedInstanceUntilASuccessorExists) {
  auto manager = newManager();
  auto first = get(*manager, ContextFor(7, 100));
  factory_.fail = true;
  for (int i = 0; i < 3; i++) {
    auto got = manager->Get(core::Context::Background(), ContextFor(7, 200));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "factory failed for ds7");
  }
  EXPECT_EQ(metrics_.Created(), 4);   // every attempt counts
  std::this_thread::sleep_for(20ms);  // many disposal delays
  EXPECT_EQ(factory_.Disposable(0)->Disposals(), 0);
  EXPECT_EQ(metrics_.Active(), 1);
  // Updated 100 matches the cached settings, so this succeeds without the factory, which is still
  // set to fail.
  EXPECT_EQ(get(*manager, ContextFor(7, 100)), first);  // still cached and usable

  factory_.fail = false;
  auto second = get(*manager, ContextFor(7, 200));
  ASSERT_NE(second, first);
  ASSERT_TRUE(testsupport::Eventually([&] { return factory_.Disposable(0)->Disposals() == 1; }));
  // The gauge gets a wait of its own, so the test does not rely on it dropping at the same moment
  // as the disposal.
  EXPECT_TRUE(testsupport::Eventually([&] { return metrics_.Active() == 1; }));
  // Gives a wrong second disposal time to show up before the counts are checked again.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(factory_.Disposable(0)->Disposals(), 1);  // once per replaced instance
  EXPECT_EQ(metrics_.Active(), 1);
  // One first creation, three failed attempts and one successor.
  EXPECT_EQ(metrics_.Created(), 5);
}

TEST_F(ManagerFixture, InstanceWithoutDisposerIsUncountedAtOnce) {
  factory_.bare = true;
  // With an hour's delay, a gauge of 1 right after the second call cannot come from a delayed
  // task. A disposable instance would still be counted, giving 2.
  auto manager = newManager(1h);
  auto first = get(*manager, ContextFor(7, 1));
  auto second = get(*manager, ContextFor(7, 2));
  EXPECT_NE(first, second);
  EXPECT_EQ(metrics_.Active(), 1);
}

TEST_F(ManagerFixture, DestroyingTheManagerDisposesWhatIsStillWaiting) {
  auto manager = newManager(1h);
  get(*manager, ContextFor(7, 1));
  get(*manager, ContextFor(7, 2));
  EXPECT_EQ(metrics_.Active(), 2);
  // Returns only after the waiting disposals have run, so the checks below need no wait. The
  // instance still in the cache is not disposed and stays counted, which leaves the gauge at 1.
  manager.reset();
  EXPECT_EQ(factory_.Disposable(0)->Disposals(), 1);
  EXPECT_EQ(factory_.Disposable(1)->Disposals(), 0);
  EXPECT_EQ(metrics_.Active(), 1);
}

// A failed lookup is returned as an error and the callback is skipped. An empty callback is a
// programming error and throws, even when the plugin context is good.
TEST_F(ManagerFixture, DoHandsTheInstanceToTheCallback) {
  auto manager = newManager();
  std::shared_ptr<Instance> seen;
  EXPECT_FALSE(manager->Do(core::Context::Background(), ContextFor(7),
                           [&](const std::shared_ptr<Instance>& i) { seen = i; }));
  EXPECT_EQ(seen, get(*manager, ContextFor(7)));

  bool called = false;
  core::Error err = manager->Do(core::Context::Background(), PluginContext{},
                                [&](const std::shared_ptr<Instance>&) { called = true; });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "data source instance settings cannot be nil");
  EXPECT_FALSE(called);
  EXPECT_THAT([&] { (void)manager->Do(core::Context::Background(), ContextFor(7), nullptr); },
              ThrowsMessage<core::ProgrammingError>("fn cannot be nil"));
}

// Unlocking needs an earlier lock on the same key. The message names the key in its text form, as
// 8 for a number or t2#7 for a tenant key.
TEST(LockerTest, UnlockingAnUnknownKeyIsAProgrammingError) {
  Locker locks;
  locks.Lock(CacheKey(int64_t{7}));
  locks.Unlock(CacheKey(int64_t{7}));
  locks.RLock(CacheKey(std::string("t1#7")));
  locks.RLock(CacheKey(std::string("t1#7")));  // readers share
  locks.RUnlock(CacheKey(std::string("t1#7")));
  locks.RUnlock(CacheKey(std::string("t1#7")));
  EXPECT_THAT([&] { locks.Unlock(CacheKey(int64_t{8})); },
              ThrowsMessage<core::ProgrammingError>("lock for key '8' not initialized"));
  EXPECT_THAT([&] { locks.RUnlock(CacheKey(std::string("t2#7"))); },
              ThrowsMessage<core::ProgrammingError>("lock for key 't2#7' not initialized"));
}

TEST(DelayedTasksTest, RunsInDueOrderAndFlushesOnDestruction) {
  // The tasks run on another thread, so ran is guarded. Both variables are declared outside the
  // inner scope because the last task uses them while tasks is being destroyed.
  std::mutex mu;
  std::vector<int> ran;
  {
    DelayedTasks tasks;
    const auto record = [&](int n) {
      return [&, n] {
        std::lock_guard lock(mu);
        ran.push_back(n);
      };
    };
    tasks.RunAfter(30ms, record(3));
    tasks.RunAfter(1ms, record(1));
    tasks.RunAfter(10ms, record(2));
    tasks.RunAfter(1h, record(4));
    // Waiting for three entries shows that those tasks ran when due and not through the flush.
    ASSERT_TRUE(testsupport::Eventually([&] {
      std::lock_guard lock(mu);
      return ran.size() == 3;
    }));
  }
  // Added as 3, 1, 2, the tasks ran by due time. Task 4 was an hour away and ran because the scope
  // ended. No lock is needed now that tasks is gone.
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace orbiq::backend::instancemgmt
