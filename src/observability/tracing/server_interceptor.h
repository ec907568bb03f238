// The tracing interceptor of the gRPC server: one server span per call, for every method on the
// server (framework services included), continuing the trace the caller propagated in its
// metadata. It belongs first in ServerBuilder::experimental().SetInterceptorCreators, so that
// its span encloses every later interceptor and the handler.
//
// The seam for handlers: gRPC interceptors cannot hand a context to the handler, so the span
// (and the caller's baggage) of each call is kept in a registry keyed by the call's
// grpc::ServerContextBase. It is filled when the call's metadata arrives, before the handler
// runs, and cleared when the call sends its status (or ends without one). A handler adapter puts
// it into the call's core::Context with
//
//   core::Context ctx = observability::tracing::ContextWithCallSpan(callContext, serverContext);
//
// after which SpanFromContext(ctx), the "traceID" log attribute and spans started from ctx
// follow the call's span. Everything here is thread-safe.
#pragma once

#include <grpcpp/support/server_interceptor.h>

#include <memory>

#include "core/context.h"
#include "observability/tracing/propagation.h"
#include "observability/tracing/span.h"
#include "observability/tracing/tracer.h"

namespace grpc {
class ServerContextBase;
}

namespace orbiq::observability::tracing {

// Instrumentation scope of the server spans.
inline constexpr const char* kServerInstrumentationName = "orbiq/backend/tracing/grpc";

class ServerTracingInterceptorFactory
    : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  // With the noop provider (tracing off) calls get no interceptor at all.
  ServerTracingInterceptorFactory(std::shared_ptr<Provider> provider,
                                  std::shared_ptr<const TextMapPropagator> propagator);
  grpc::experimental::Interceptor* CreateServerInterceptor(
      grpc::experimental::ServerRpcInfo* info) override;

 private:
  std::shared_ptr<Tracer> tracer_;  // null when tracing is off
  const std::shared_ptr<const TextMapPropagator> propagator_;
};

// A factory over the installed provider and propagator (SetupTracer runs before the server is
// built).
std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>
NewServerTracingInterceptorFactory();

// The span of a call in progress, or null (tracing off, or the call is over).
std::shared_ptr<Span> CallSpan(const grpc::ServerContextBase* call);
// ctx with the call's span and the caller's baggage; ctx unchanged when the call has no span.
core::Context ContextWithCallSpan(const core::Context& ctx, const grpc::ServerContextBase* call);

}  // namespace orbiq::observability::tracing
