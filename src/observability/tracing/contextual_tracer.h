// The framework's default tracer for handler code: spans it starts carry the call's tenant as
// "tenant_id". Tracing knows nothing of calls, so the caller says how to find the tenant in a
// context. Safe to share between threads.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "observability/tracing/tracer.h"

namespace orbiq::observability::tracing {

// The tenant identifier a context carries, "" for none.
using TenantLookup = std::function<std::string_view(const core::Context& ctx)>;

class ContextualTracer : public Tracer {
 public:
  // Without `tenantOf` no span gets a tenant.
  ContextualTracer(std::shared_ptr<Tracer> tracer, TenantLookup tenantOf)
      : tracer_(std::move(tracer)), tenantOf_(std::move(tenantOf)) {}

  std::pair<core::Context, std::shared_ptr<Span>> Start(const core::Context& ctx,
                                                        std::string_view name,
                                                        SpanStartOptions options = {}) override;

 private:
  const std::shared_ptr<Tracer> tracer_;
  const TenantLookup tenantOf_;
};

}  // namespace orbiq::observability::tracing
