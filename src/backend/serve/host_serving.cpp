#include "backend/serve/internal/host_serving.h"

#include "backend/grpcplugin/plugin_serving.h"
#include "backend/serve/grpc_server_metrics.h"
#include "backend/serve/internal/services.h"
#include "backend/serve/middlewares.h"

namespace orbiq::backend::serve {

core::Error Serve(const HandlerSet& handlers, const grpcplugin::HandshakeConfig& handshake) {
  EnableHandlingTimeHistogram();
  grpcplugin::ServiceSet services = NewServices(handlers);
  services.GRPCServer = [options = defaultGRPCMiddlewares(handlers)](grpc::ServerBuilder& builder) {
    ApplyServerOptions(options, builder);
  };
  services.Metrics = NewPluginCallMetrics();
  return grpcplugin::Serve(std::move(services), handshake);
}

}  // namespace orbiq::backend::serve
