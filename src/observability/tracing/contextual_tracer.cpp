/*
 * Starts spans through the wrapped tracer and then tags them with the tenant found in the caller's
 * context.
 */
#include "observability/tracing/contextual_tracer.h"

namespace orbiq::observability::tracing {

std::pair<core::Context, std::shared_ptr<Span>> ContextualTracer::Start(const core::Context& ctx,
                                                                        std::string_view name,
                                                                        SpanStartOptions options) {
  auto started = tracer_->Start(ctx, name, std::move(options));
  if (!tenantOf_) return started;
  // An empty identifier means no tenant, so the attribute is left out instead of being set to "".
  if (std::string_view tenantID = tenantOf_(ctx); !tenantID.empty()) {
    started.second->SetAttribute("tenant_id", tenantID);
  }
  return started;
}

}  // namespace orbiq::observability::tracing
