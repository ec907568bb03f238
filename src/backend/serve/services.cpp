/*
 * Turns a handler set into the services of a gRPC server by wrapping handlers in adapters.
 * NewServices makes the adapters alone; NewServedServices starts from its result and adds the
 * builder callback and the call metrics.
 */
#include "backend/serve/internal/services.h"

#include <memory>

#include "backend/adapters/data_adapter.h"
#include "backend/adapters/diagnostics_adapter.h"
#include "backend/adapters/resource_adapter.h"
#include "backend/adapters/stream_adapter.h"
#include "backend/serve/grpc_server_metrics.h"
#include "backend/serve/middlewares.h"

namespace orbiq::backend::serve {

grpcplugin::ServiceSet NewServices(const HandlerSet& opts,
                                   const observability::metrics::Gatherer& gatherer) {
  grpcplugin::ServiceSet services;
  // Made even without a health handler, because the adapter is also given the gatherer.
  services.DiagnosticsServer =
      std::make_shared<adapters::DiagnosticsSDKAdapter>(gatherer, opts.CheckHealthHandler);
  // Without a handler no adapter is made and the field keeps its initial value; the same holds for
  // the two below.
  if (opts.CallResourceHandler) {
    services.ResourceServer =
        std::make_shared<adapters::ResourceSDKAdapter>(opts.CallResourceHandler);
  }
  if (opts.QueryDataHandler) {
    services.DataServer = std::make_shared<adapters::DataSDKAdapter>(opts.QueryDataHandler);
  }
  if (opts.StreamHandler) {
    services.StreamServer = std::make_shared<adapters::StreamSDKAdapter>(opts.StreamHandler);
  }
  return services;
}

grpcplugin::ServiceSet NewServedServices(const HandlerSet& handlers) {
  grpcplugin::ServiceSet services = NewServices(handlers);
  // The options are computed once and kept in the callback; applying them makes fresh interceptor
  // factories for the builder.
  services.GRPCServer = [options = defaultGRPCMiddlewares(handlers)](grpc::ServerBuilder& builder) {
    ApplyServerOptions(options, builder);
  };
  services.Metrics = NewPluginCallMetrics();
  return services;
}

}  // namespace orbiq::backend::serve
