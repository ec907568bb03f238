// The framework's handler set: what a plugin serves, and the message-size limits of its server.
// Host-managed serving and the standalone server both take it. Plain data; the handlers are
// called concurrently from the server's threads and must be safe for that.
#pragma once

#include <memory>

#include "backend/handlers.h"
#include "backend/serve/grpc_settings.h"

namespace orbiq::backend::serve {

struct HandlerSet {
  // Each optional: an absent handler leaves its service out (health checks then answer OK).
  std::shared_ptr<backend::CheckHealthHandler> CheckHealthHandler;
  std::shared_ptr<backend::CallResourceHandler> CallResourceHandler;
  std::shared_ptr<backend::QueryDataHandler> QueryDataHandler;
  std::shared_ptr<backend::StreamHandler> StreamHandler;
  serve::GRPCSettings GRPCSettings;
};

}  // namespace orbiq::backend::serve
