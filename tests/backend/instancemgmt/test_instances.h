// Instances and factories for the instance-management tests: instances remember the settings
// they were made from and how often they were disposed; the factory records every instance it
// made and can be told to fail or to take its time.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "backend/handlers.h"
#include "backend/host_config.h"
#include "backend/instance.h"
#include "backend/instancemgmt/instance_metrics.h"
#include "backend/plugin_context.h"
#include "observability/metrics/registry.h"

namespace orbiq::backend::instancemgmt::testing {

// An instance that answers queries and health checks and can be disposed.
class DisposableInstance : public Instance,
                           public InstanceDisposer,
                           public QueryDataHandler,
                           public CheckHealthHandler {
 public:
  explicit DisposableInstance(DataSourceInstanceSettings settings)
      : settings(std::move(settings)) {}

  void Dispose() override {
    std::lock_guard lock(mu_);
    disposals++;
    disposedAt = std::chrono::steady_clock::now();
  }
  int Disposals() const {
    std::lock_guard lock(mu_);
    return disposals;
  }
  std::chrono::steady_clock::time_point DisposedAt() const {
    std::lock_guard lock(mu_);
    return disposedAt;
  }

  // One frame-less response under "A", whose status carries the ID this instance serves.
  core::Result<QueryDataResponse> QueryData(const core::Context&,
                                            const QueryDataRequest& req) override {
    QueryDataResponse resp;
    resp.Responses["A"].Status = static_cast<int>(settings.ID);
    if (!req.PluginContext.DataSourceInstanceSettings ||
        req.PluginContext.DataSourceInstanceSettings->ID != settings.ID) {
      return core::NewError("routed to the wrong instance");
    }
    return resp;
  }
  core::Result<CheckHealthResult> CheckHealth(const core::Context&,
                                              const CheckHealthRequest&) override {
    return CheckHealthResult{.Status = HealthStatusOk, .Message = settings.Name};
  }

  const DataSourceInstanceSettings settings;

 private:
  mutable std::mutex mu_;
  int disposals = 0;
  std::chrono::steady_clock::time_point disposedAt;
};

// An instance with no handler and no disposer.
class BareInstance : public Instance {};

class RecordingFactory {
 public:
  InstanceFactoryFunc Func() {
    return [this](const core::Context&, const DataSourceInstanceSettings& settings)
               -> core::Result<std::shared_ptr<Instance>> {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      if (fail.load()) return core::NewError("factory failed for " + settings.Name);
      std::shared_ptr<Instance> instance;
      if (bare.load()) {
        instance = std::make_shared<BareInstance>();
      } else {
        instance = std::make_shared<DisposableInstance>(settings);
      }
      std::lock_guard lock(mu_);
      made_.push_back(instance);
      return instance;
    };
  }
  std::vector<std::shared_ptr<Instance>> Made() const {
    std::lock_guard lock(mu_);
    return made_;
  }
  std::shared_ptr<DisposableInstance> Disposable(size_t i) const {
    return std::dynamic_pointer_cast<DisposableInstance>(Made().at(i));
  }

  std::atomic<bool> fail{false};
  std::atomic<bool> bare{false};
  std::chrono::milliseconds delay{0};

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Instance>> made_;
};

// A plugin context for data source `id` changed at second `updated`, with an optional host
// configuration.
inline PluginContext ContextFor(int64_t id, int64_t updated = 1,
                                const OrbiqCfg::Map* config = nullptr) {
  PluginContext pc;
  pc.OrgID = 1;
  pc.PluginID = "orbiq-odbc-datasource";
  auto settings = std::make_shared<DataSourceInstanceSettings>();
  settings->ID = id;
  settings->Name = "ds" + std::to_string(id);
  settings->Updated = core::Time::FromUnix(updated);
  pc.DataSourceInstanceSettings = settings;
  if (config != nullptr) pc.OrbiqConfig = std::make_shared<OrbiqCfg>(*config);
  return pc;
}

// The plugin metrics on a registry of the test's own, so tests see exact values.
struct TestMetrics {
  observability::metrics::Registry registry;
  InstanceMetrics metrics = RegisterInstanceMetrics(registry);
  double Active() const { return metrics.activeInstances->Value(); }
  double Created() const { return metrics.instancesCreated->Value(); }
};

}  // namespace orbiq::backend::instancemgmt::testing
