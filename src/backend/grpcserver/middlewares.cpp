/*
 * Turns a handler set's gRPC settings into the ordered list of server options: message limits
 * first, then the two interceptor chains.
 */
#include "backend/grpcserver/middlewares.h"

#include "backend/grpcserver/served_methods.h"
#include "backend/metrics/grpc_server_metrics.h"
#include "backend/tracing/server_interceptor.h"

namespace orbiq::backend::grpcserver {

namespace {

std::vector<InterceptorFactoryMaker> tracingThenMetrics() {
  return {
      [] { return tracing::NewServerTracingInterceptorFactory(); },
      [] {
        return metrics::NewServerMetricsInterceptorFactory(metrics::DefaultServerMetrics(),
                                                           IsServedMethod);
      },
  };
}

}  // namespace

ServerOptions defaultGRPCMiddlewares(const ServeOpts& opts) {
  const GRPCSettings& settings = opts.GRPCSettings;
  ServerOptions options;
  // Zero or a negative size adds no option, so gRPC's own send default stays in force.
  if (settings.MaxSendMsgSize > 0) options.push_back(MaxSendMsgSize(settings.MaxSendMsgSize));
  // Set in every case, since gRPC would otherwise cap received messages at 4 MiB.
  options.push_back(MaxRecvMsgSize(settings.MaxReceiveMsgSize > 0 ? settings.MaxReceiveMsgSize
                                                                  : kDefaultMaxReceiveMsgSize));
  options.push_back(StreamInterceptor(tracingThenMetrics()));
  options.push_back(UnaryInterceptor(tracingThenMetrics()));
  return options;
}

}  // namespace orbiq::backend::grpcserver
