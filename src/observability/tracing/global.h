// The process-wide tracer provider, propagator and default tracer. Installed once at start-up,
// before the gRPC server is built; read by the server's interceptor, by handler code and by the
// shutdown at exit. All accessors are thread-safe.
#pragma once

#include <memory>

#include "observability/tracing/propagation.h"
#include "observability/tracing/tracer.h"

namespace orbiq::observability::tracing {

// Installs both process-wide.
void InitGlobalTracerProvider(std::shared_ptr<Provider> provider,
                              std::shared_ptr<const TextMapPropagator> propagator);
// The installed provider; NoopProvider() until one is installed.
std::shared_ptr<Provider> GetTracerProvider();
// The installed propagator; until one is installed, one that extracts and injects nothing.
std::shared_ptr<const TextMapPropagator> GetTextMapPropagator();

// The framework's tracer for handler code: a contextual tracer, over the noop provider's tracer
// until tracing is set up.
std::shared_ptr<Tracer> DefaultTracer();
void SetDefaultTracer(std::shared_ptr<Tracer> tracer);

}  // namespace orbiq::observability::tracing
