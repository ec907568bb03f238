// The instance manager: one instance per cache key, created through the provider on first use
// and replaced when the provider finds the cached one outdated for a call. A replaced instance
// that implements InstanceDisposer is disposed after a delay (5 seconds by default), so calls
// still running on it have that long to finish; "plugins_active_instances" goes down once it
// has been disposed (at once for an instance without a disposer) and up when an instance is
// cached.
//
// Get is safe for any number of concurrent calls. An up-to-date cached instance costs one key
// computation, a lock-free lookup of the key's lock, its read lock around the cache lookup and
// one NeedsUpdate; replacing takes the key's write lock, so at most one creation per key runs at
// a time and calls queued behind it find the new instance. Different keys never wait for each
// other.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "backend/instance.h"
#include "backend/instancemgmt/instance_metrics.h"
#include "backend/instancemgmt/instance_provider.h"
#include "backend/plugin_context.h"
#include "core/context.h"
#include "core/result.h"

namespace orbiq::backend::instancemgmt {

class InstanceManager {
 public:
  using Callback = std::function<void(const std::shared_ptr<Instance>& instance)>;

  virtual ~InstanceManager() = default;
  // Gets the instance for the call and hands it to `fn`; returns the lookup's error, if any. A
  // missing callback is a programming error: "fn cannot be nil".
  virtual core::Error Do(const core::Context& ctx, const backend::PluginContext& pluginContext,
                         const Callback& fn) = 0;
  virtual core::Result<std::shared_ptr<Instance>> Get(
      const core::Context& ctx, const backend::PluginContext& pluginContext) = 0;
};

struct ManagerOptions {
  // How long a replaced instance stays undisposed.
  core::Duration DisposeDelay = std::chrono::seconds(5);
  // The gauge to keep; the process's plugin metrics when unset.
  std::optional<InstanceMetrics> Metrics;
};

// A null provider is a programming error. Destroying the manager disposes, at once, the
// replaced instances still waiting for their delay.
std::unique_ptr<InstanceManager> NewInstanceManager(std::shared_ptr<InstanceProvider> provider,
                                                    ManagerOptions options = {});

}  // namespace orbiq::backend::instancemgmt
