/*
 * Builds a handler's context in layers, each step wrapping the context that the step before it
 * returned.
 */
#include "backend/adapters/call_preparation.h"

#include <memory>
#include <string>

#include "backend/host_config.h"
#include "backend/log_attributes.h"
#include "backend/tenant.h"
#include "observability/tracing/server_interceptor.h"

namespace orbiq::backend::adapters {
core::Context prepareCallContext(const grpcplugin::Call& call,
                                 const backend::PluginContext& pluginContext,
                                 std::string_view endpoint) {
  // The span first: the "traceID" log attribute is read from it.
  core::Context ctx = observability::tracing::ContextWithCallSpan(call.ctx, &call.server);
  // Without a tenant ID the context stays as it is, rather than gaining an empty tenant.
  if (std::string tenantID = grpcplugin::TenantIDFromMetadata(call.server); !tenantID.empty()) {
    ctx = WithTenantID(ctx, std::move(tenantID));
  }
  // This pointer shares the record, so moving it below leaves pluginContext's own in place for the
  // log attributes.
  std::shared_ptr<const OrbiqCfg> cfg = pluginContext.OrbiqConfig;
  if (!cfg) cfg = std::make_shared<const OrbiqCfg>();
  ctx = WithOrbiqConfig(ctx, std::move(cfg));
  return withContextualLogAttributes(ctx, pluginContext, endpoint);
}

}  // namespace orbiq::backend::adapters
