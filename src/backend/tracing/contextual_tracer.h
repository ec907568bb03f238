// The framework's default tracer for handler code: spans it starts carry the call's tenant as
// "tenant_id". Safe to share between threads.
#pragma once

#include <memory>
#include <utility>

#include "backend/tracing/tracer.h"

namespace orbiq::backend::tracing {

class contextualTracer : public Tracer {
 public:
  explicit contextualTracer(std::shared_ptr<Tracer> tracer) : tracer_(std::move(tracer)) {}

  std::pair<core::Context, std::shared_ptr<Span>> Start(const core::Context& ctx,
                                                        std::string_view name,
                                                        SpanStartOptions options = {}) override;

 private:
  const std::shared_ptr<Tracer> tracer_;
};

}  // namespace orbiq::backend::tracing
