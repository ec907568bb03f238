/*
 * Starts spans through the wrapped tracer and marks them with the call's tenant.
 */
#include "backend/tracing/contextual_tracer.h"

#include "backend/tenant.h"

namespace orbiq::backend::tracing {

std::pair<core::Context, std::shared_ptr<Span>> contextualTracer::Start(const core::Context& ctx,
                                                                        std::string_view name,
                                                                        SpanStartOptions options) {
  auto started = tracer_->Start(ctx, name, std::move(options));
  // Looked up in the caller's context, not the new one; without a tenant the span gets no
  // attribute, rather than an empty one.
  if (std::string_view tenantID = TenantIDFromContext(ctx); !tenantID.empty()) {
    started.second->SetAttribute("tenant_id", tenantID);
  }
  return started;
}

}  // namespace orbiq::backend::tracing
