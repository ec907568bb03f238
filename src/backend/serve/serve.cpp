/*
 * Builds the plugin services and the server options from the same handler set, then hands both to
 * the handshake layer and returns its result.
 */
#include "backend/serve/serve.h"

#include "backend/grpcplugin/serve.h"
#include "backend/grpcserver/middlewares.h"
#include "backend/grpcserver/services.h"
#include "backend/metrics/grpc_server_metrics.h"

namespace orbiq::backend::serve {

core::Error Serve(const grpcserver::ServeOpts& opts) {
  metrics::EnableHandlingTimeHistogram();
  grpcplugin::ServeOpts services = grpcserver::NewServices(opts);
  // The callback holds its own options, so it needs nothing from opts later.
  services.GRPCServer = [options = grpcserver::defaultGRPCMiddlewares(opts)](
                            grpc::ServerBuilder& builder) {
    grpcserver::ApplyServerOptions(options, builder);
  };
  return grpcplugin::Serve(std::move(services));
}

}  // namespace orbiq::backend::serve
