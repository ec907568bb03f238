// The instance provider of data-source plugins: instances are keyed by the data source's ID
// (with the call's tenant in front when it has one), outdated when the settings' Updated time or
// the host configuration changes, and made by the program's instance factory. Stateless apart
// from the factory; safe for concurrent calls as long as the factory is.
#pragma once

#include <memory>

#include "backend/instance.h"
#include "backend/instancemgmt/instance_metrics.h"
#include "backend/instancemgmt/instance_provider.h"

namespace orbiq::backend::instancemgmt {

class DataSourceInstanceProvider final : public InstanceProvider {
 public:
  // A missing factory is a programming error: "fn cannot be nil".
  DataSourceInstanceProvider(InstanceFactoryFunc factory, InstanceMetrics metrics);

  // "data source instance settings cannot be nil" without settings; else the ID, or
  // "<tenant>#<ID>" for a call that carries a tenant identifier.
  core::Result<CacheKey> GetKey(const core::Context& ctx,
                                const backend::PluginContext& pluginContext) override;
  // True when the host configuration differs (absent and present differ; present ones compare
  // by entries) or the settings' Updated instants differ.
  bool NeedsUpdate(const core::Context& ctx, const backend::PluginContext& pluginContext,
                   const CachedInstance& cached) override;
  // Counts the attempt in "plugins_datasource_instances_total", then returns the factory's
  // result for a copy of the settings, unchanged.
  core::Result<std::shared_ptr<Instance>> NewInstance(
      const core::Context& ctx, const backend::PluginContext& pluginContext) override;

 private:
  InstanceFactoryFunc factory_;
  InstanceMetrics metrics_;
};

// The provider around the program's factory, counting into the process's plugin metrics.
std::shared_ptr<InstanceProvider> NewInstanceProvider(InstanceFactoryFunc factory);

}  // namespace orbiq::backend::instancemgmt
