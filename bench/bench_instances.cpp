// Scaling of the two hot paths every call takes: getting a cached, up-to-date instance through
// the instance manager, and raising a labelled counter (what the gRPC interceptor does per
// call). Each thread works on its own data source or label set, as concurrent calls for
// different data sources do. Read the scaling from the wall time per call over all threads
// ("real_time"): real_time(threads:1) / real_time(threads:16) is the throughput ratio, and a
// "cpu_time" that stays flat from 1 to 16 threads shows that no shared state slows callers down
// (on a shared machine the wall ratio also depends on the cores other work leaves free). The
// SameKey variant has every thread on one data source: there the instance's shared reference
// count is one contended cache line by design, so it is reported for information only.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "backend/host_config.h"
#include "backend/instancemgmt/datasource_instance_provider.h"
#include "backend/instancemgmt/instance_manager.h"
#include "observability/metrics/family.h"

namespace {

using namespace orbiq;
using namespace orbiq::backend;

constexpr int kDataSources = 64;

// Engine instances are large objects, so their reference counts never share a cache line; an
// empty one is padded to keep it that way here.
class alignas(64) BenchInstance final : public Instance {};

// A call's plugin context as the adapters build it: a fresh host configuration of a few keys
// (so NeedsUpdate compares maps, not pointers) and the data source's settings.
PluginContext callContext(int64_t id) {
  PluginContext pc;
  pc.OrgID = 1;
  pc.PluginID = "orbiq-odbc-datasource";
  auto settings = std::make_shared<DataSourceInstanceSettings>();
  settings->ID = id;
  settings->UID = "uid-" + std::to_string(id);
  settings->Updated = core::Time::FromUnix(1700000000);
  pc.DataSourceInstanceSettings = settings;
  pc.OrbiqConfig = std::make_shared<OrbiqCfg>(OrbiqCfg::Map{
      {std::string(kFeatureTogglesEnableKey), "a,b"}, {"OB_APP_URL", "http://localhost:3000"}});
  return pc;
}

instancemgmt::InstanceManager& warmManager() {
  static std::unique_ptr<instancemgmt::InstanceManager> manager = [] {
    auto m = instancemgmt::NewInstanceManager(instancemgmt::NewInstanceProvider(
        [](const core::Context&,
           const DataSourceInstanceSettings&) -> core::Result<std::shared_ptr<Instance>> {
          return std::shared_ptr<Instance>(std::make_shared<BenchInstance>());
        }));
    for (int64_t id = 0; id < kDataSources; id++) {
      if (!m->Get(core::Context::Background(), callContext(id)).ok()) std::abort();
    }
    return m;
  }();
  return *manager;
}

void getCached(benchmark::State& state, int64_t id) {
  instancemgmt::InstanceManager& manager = warmManager();
  const PluginContext pc = callContext(id);
  const core::Context ctx = core::Context::Background();
  for (auto _ : state) {
    auto instance = manager.Get(ctx, pc);
    benchmark::DoNotOptimize(instance);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ManagerGetCached(benchmark::State& state) { getCached(state, state.thread_index()); }
BENCHMARK(BM_ManagerGetCached)->Threads(1)->Threads(16);

void BM_ManagerGetCachedSameKey(benchmark::State& state) { getCached(state, 0); }
BENCHMARK(BM_ManagerGetCachedSameKey)->Threads(1)->Threads(16);

void BM_CounterIncLabelled(benchmark::State& state) {
  static observability::metrics::CounterVec calls(
      observability::metrics::Opts{.Name = "bench_calls_total", .Help = "Calls."},
      {"grpc_type", "grpc_service", "grpc_method"});
  const std::string method = "Method" + std::to_string(state.thread_index());
  for (auto _ : state) {
    calls.WithLabelValues({"unary", "pluginv2.Data", method}).Inc();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CounterIncLabelled)->Threads(1)->Threads(16);

}  // namespace

BENCHMARK_MAIN();
