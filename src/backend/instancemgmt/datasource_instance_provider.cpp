/*
 * Works from the call's plugin context: GetKey picks the cache slot, NeedsUpdate compares the
 * entry found there with the call, and NewInstance runs the factory when no entry is usable. The
 * manager asks in that order, so a call without settings stops at GetKey, before any creation is
 * counted.
 */
#include "backend/instancemgmt/datasource_instance_provider.h"

#include <fmt/format.h>

#include "backend/host_config.h"
#include "backend/tenant.h"

namespace orbiq::backend::instancemgmt {
namespace {

core::Error errNoSettings() {
  return core::NewError("data source instance settings cannot be nil");
}

}  // namespace

DataSourceInstanceProvider::DataSourceInstanceProvider(InstanceFactoryFunc factory,
                                                       InstanceMetrics metrics)
    : factory_(std::move(factory)), metrics_(metrics) {
  if (!factory_) throw core::ProgrammingError("fn cannot be nil");
}

core::Result<CacheKey> DataSourceInstanceProvider::GetKey(
    const core::Context& ctx, const backend::PluginContext& pluginContext) {
  const auto& settings = pluginContext.DataSourceInstanceSettings;
  if (!settings) return errNoSettings();
  std::string_view tenant = TenantIDFromContext(ctx);
  CacheKey key = settings->ID;
  // Assigning text switches the variant from its integer form: ID 7 stays the number 7 without a
  // tenant and becomes "acme#7" for tenant "acme".
  if (!tenant.empty()) key = fmt::format("{}#{}", tenant, settings->ID);
  return key;
}

bool DataSourceInstanceProvider::NeedsUpdate(const core::Context&,
                                             const backend::PluginContext& pluginContext,
                                             const CachedInstance& cached) {
  if (!OrbiqCfg::Equal(cached.PluginContext.OrbiqConfig.get(), pluginContext.OrbiqConfig.get())) {
    return true;
  }
  const auto& settings = pluginContext.DataSourceInstanceSettings;
  const auto& cachedSettings = cached.PluginContext.DataSourceInstanceSettings;
  // With at least one side null, comparing the pointers is enough: two nulls are equal, a null and
  // a record differ.
  if (!settings || !cachedSettings) return settings != cachedSettings;
  // Any difference counts, so an earlier Updated time also replaces the instance.
  return !settings->Updated.Equal(cachedSettings->Updated);
}

core::Result<std::shared_ptr<Instance>> DataSourceInstanceProvider::NewInstance(
    const core::Context& ctx, const backend::PluginContext& pluginContext) {
  // Counted first, so attempts that fail are included.
  metrics_.instancesCreated->Inc();
  if (!pluginContext.DataSourceInstanceSettings) return errNoSettings();
  // The factory's reference is to this local copy and ends with the call; an instance must copy
  // what it keeps.
  DataSourceInstanceSettings settings = *pluginContext.DataSourceInstanceSettings;
  return factory_(ctx, settings);
}

std::shared_ptr<InstanceProvider> NewInstanceProvider(InstanceFactoryFunc factory) {
  return std::make_shared<DataSourceInstanceProvider>(std::move(factory), DefaultInstanceMetrics());
}

}  // namespace orbiq::backend::instancemgmt
