// Tracers start spans; providers hand out tracers per instrumentation scope. The provider that
// tracing installs can be shut down (`TracerProvider`); the built-in default while tracing is
// off cannot, and its tracers make no spans. All are safe to share between threads.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "core/context.h"
#include "core/result.h"
#include "observability/tracing/attribute.h"
#include "observability/tracing/sampler.h"
#include "observability/tracing/span.h"

namespace orbiq::observability::tracing {

struct SpanStartOptions {
  SpanKind kind = SpanKindInternal;
  Attributes attributes;
};

class Tracer {
 public:
  virtual ~Tracer() = default;
  // A new span, a child of the span in ctx (if any), and ctx with the new span in it.
  virtual std::pair<core::Context, std::shared_ptr<Span>> Start(const core::Context& ctx,
                                                                std::string_view name,
                                                                SpanStartOptions options = {}) = 0;
};

// Any tracer provider.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::shared_ptr<observability::tracing::Tracer> Tracer(std::string_view name,
                                                                 std::string_view version = "") = 0;
};

// A provider that can be shut down.
class TracerProvider : public Provider {
 public:
  // Flushes ended spans to the exporter and stops it, within ctx. Later spans are not recorded.
  virtual core::Error Shutdown(const core::Context& ctx) = 0;
};

// The default while tracing is off: its tracers return non-recording spans that keep the span
// context of ctx.
std::shared_ptr<Provider> NoopProvider();

// A provider recording spans through `processor`: ids from the thread's random generator, the
// sampler's decision, every span carrying `resource`.
std::shared_ptr<TracerProvider> NewSdkTracerProvider(std::shared_ptr<SpanProcessor> processor,
                                                     std::shared_ptr<const Sampler> sampler,
                                                     Resource resource);

// A provider whose Shutdown does nothing and whose tracers make no spans.
std::shared_ptr<TracerProvider> NewNoopTracerProvider();

}  // namespace orbiq::observability::tracing
