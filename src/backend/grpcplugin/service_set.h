// What the framework hands to the handshake layer's Serve: the plugin services to register and
// how to build the gRPC server. Plain data.
#pragma once

#include <grpcpp/server_builder.h>

#include <functional>
#include <memory>

#include "backend/grpcplugin/servers.h"

namespace orbiq::backend::grpcplugin {

// Adds the caller's options to the builder of the plugin's gRPC server before anything else is
// put on it: message-size limits, channel arguments, interceptor factories
// (`builder.experimental().SetInterceptorCreators(...)`, called at most once; the interceptors
// see every call on the server, the framework services included). It must not add listening
// ports or register services: Serve adds the Unix socket, with the mutual-TLS credentials when
// the host asks for them, and every service itself.
using ServerBuilderFunc = std::function<void(grpc::ServerBuilder& builder)>;

struct ServiceSet {
  // Each present server is registered; absent ones are left out of the plugin set.
  std::shared_ptr<grpcplugin::DiagnosticsServer> DiagnosticsServer;
  std::shared_ptr<grpcplugin::ResourceServer> ResourceServer;
  std::shared_ptr<grpcplugin::DataServer> DataServer;
  std::shared_ptr<grpcplugin::StreamServer> StreamServer;
  // Optional; without it the server carries only what Serve adds.
  ServerBuilderFunc GRPCServer;
};

}  // namespace orbiq::backend::grpcplugin
