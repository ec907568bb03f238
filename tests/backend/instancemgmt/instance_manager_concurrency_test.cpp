#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "backend/instancemgmt/automatic_handler.h"
#include "backend/instancemgmt/datasource_instance_provider.h"
#include "test_instances.h"

namespace orbiq::backend::instancemgmt {
namespace {

using namespace std::chrono_literals;
using testing::ContextFor;
using testing::DisposableInstance;
using testing::RecordingFactory;
using testing::TestMetrics;

// 64 threads query 8 data sources through the automatic handler while some of them change the
// settings of one data source now and then. Every call must reach an instance of its own data
// source; at the end each data source has exactly one live instance, every replaced one has been
// disposed exactly once, and the gauge counts the data sources.
TEST(InstanceManagerConcurrencyTest, ManyThreadsManyDataSourcesWithSettingsUpdates) {
  constexpr int kThreads = 64;
  constexpr int kDataSources = 8;
  constexpr int kCallsPerThread = 400;
  TestMetrics metrics;
  RecordingFactory factory;
  AutomaticHandler manager(NewInstanceManager(
      std::make_shared<DataSourceInstanceProvider>(factory.Func(), metrics.metrics),
      ManagerOptions{.DisposeDelay = 1ms, .Metrics = metrics.metrics}));

  std::array<std::atomic<int64_t>, kDataSources> updated;
  for (auto& u : updated) u = 1;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerThread; i++) {
        const int ds = (t + i) % kDataSources;
        if (t % 8 == 0 && i % 50 == 49) updated[ds]++;  // the host saved new settings
        QueryDataRequest req{.PluginContext = ContextFor(ds, updated[ds].load())};
        auto resp = manager.QueryData(core::Context::Background(), req);
        if (!resp.ok() || resp->Responses.at("A").Status != ds) failures++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  // One last call per data source with its final settings settles any ping-pong between calls
  // that raced with an update.
  for (int ds = 0; ds < kDataSources; ds++) {
    ASSERT_TRUE(manager
                    .QueryData(core::Context::Background(),
                               QueryDataRequest{.PluginContext = ContextFor(ds, updated[ds])})
                    .ok());
  }
  const auto made = factory.Made();
  ASSERT_GT(made.size(), static_cast<size_t>(kDataSources));  // updates did replace instances
  const auto waitingDisposals = [&] {
    size_t disposed = 0;
    for (const auto& i : made)
      disposed += std::dynamic_pointer_cast<DisposableInstance>(i)->Disposals();
    return made.size() - kDataSources - disposed;
  };
  for (int tries = 0; waitingDisposals() != 0 && tries < 5000; tries++) {
    std::this_thread::sleep_for(1ms);
  }

  std::map<int64_t, int> live;
  for (const auto& i : made) {
    auto instance = std::dynamic_pointer_cast<DisposableInstance>(i);
    ASSERT_LE(instance->Disposals(), 1);
    if (instance->Disposals() == 0) live[instance->settings.ID]++;
  }
  EXPECT_EQ(live.size(), static_cast<size_t>(kDataSources));
  for (const auto& [id, n] : live) EXPECT_EQ(n, 1) << "data source " << id;
  EXPECT_EQ(metrics.Active(), kDataSources);
  EXPECT_EQ(metrics.Created(), static_cast<double>(made.size()));
}

}  // namespace
}  // namespace orbiq::backend::instancemgmt
