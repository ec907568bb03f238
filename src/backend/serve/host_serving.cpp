/*
 * Serves a handler set behind the host handshake, switching the handling-time histogram on first
 * so that calls are timed from the start.
 */
#include "backend/serve/internal/host_serving.h"

#include "backend/grpcplugin/plugin_serving.h"
#include "backend/serve/grpc_server_metrics.h"
#include "backend/serve/internal/services.h"

namespace orbiq::backend::serve {

core::Result<int> Serve(const HandlerSet& handlers, const grpcplugin::HandshakeConfig& handshake) {
  EnableHandlingTimeHistogram();
  return grpcplugin::Serve(NewServedServices(handlers), handshake);
}

}  // namespace orbiq::backend::serve
