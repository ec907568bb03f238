// What the instance manager asks of a provider: the cache key of a call, whether a cached
// instance is outdated for a call, and a new instance. Implementations must be safe for
// concurrent calls; NeedsUpdate runs on every call and should be cheap.
#pragma once

#include <memory>

#include "backend/instance.h"
#include "backend/instancemgmt/cache_key.h"
#include "backend/plugin_context.h"
#include "core/context.h"
#include "core/result.h"

namespace orbiq::backend::instancemgmt {

// One cache entry: the instance and the plugin context of the call that created it.
struct CachedInstance {
  backend::PluginContext PluginContext;
  std::shared_ptr<Instance> instance;
};

class InstanceProvider {
 public:
  virtual ~InstanceProvider() = default;
  virtual core::Result<CacheKey> GetKey(const core::Context& ctx,
                                        const backend::PluginContext& pluginContext) = 0;
  virtual bool NeedsUpdate(const core::Context& ctx, const backend::PluginContext& pluginContext,
                           const CachedInstance& cached) = 0;
  virtual core::Result<std::shared_ptr<Instance>> NewInstance(
      const core::Context& ctx, const backend::PluginContext& pluginContext) = 0;
};

}  // namespace orbiq::backend::instancemgmt
