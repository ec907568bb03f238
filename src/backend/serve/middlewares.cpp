/*
 * Turns a handler set's message limits into server options and adds the interceptors, giving unary
 * and streaming calls the same list in the same order.
 */
#include "backend/serve/middlewares.h"

#include "backend/serve/grpc_server_metrics.h"
#include "backend/serve/served_methods.h"
#include "observability/tracing/server_interceptor.h"

namespace orbiq::backend::serve {

namespace {

// Holds makers, not factories, because each factory has a single owner and the list is requested
// twice.
std::vector<InterceptorFactoryMaker> tracingThenMetrics() {
  return {
      [] { return observability::tracing::NewServerTracingInterceptorFactory(); },
      [] {
        // Plugin services report their own calls through NewPluginCallMetrics; the filter keeps
        // those from being counted twice.
        return NewServerMetricsInterceptorFactory(DefaultServerMetrics(), IsInterceptedMethod);
      },
  };
}

}  // namespace

ServerOptions defaultGRPCMiddlewares(const HandlerSet& opts) {
  const GRPCSettings& settings = opts.GRPCSettings;
  ServerOptions options;
  if (settings.MaxSendMsgSize > 0) options.push_back(MaxSendMsgSize(settings.MaxSendMsgSize));
  // A setting of 0 gives 16777216 bytes.
  options.push_back(MaxRecvMsgSize(settings.MaxReceiveMsgSize > 0 ? settings.MaxReceiveMsgSize
                                                                  : kDefaultMaxReceiveMsgSize));
  options.push_back(StreamInterceptor(tracingThenMetrics()));
  options.push_back(UnaryInterceptor(tracingThenMetrics()));
  return options;
}

}  // namespace orbiq::backend::serve
