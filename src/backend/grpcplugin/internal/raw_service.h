// A gRPC service of raw synchronous methods named by their full paths
// ("/grpc.health.v1.Health/Check"). A call's handler runs on the libgrpc++ thread that read its
// request; libgrpc++ starts another polling thread whenever a call takes the last one, up to
// the server's thread limit (SetSyncServerThreads). Messages stay bytes, so a service parses and
// writes them itself. Derived classes add their methods in their constructor, before the
// service is registered. The framework services are synchronous; the plugin services are not
// (plugin_services.h).
#pragma once

#include <grpcpp/impl/service_type.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/sync_stream.h>

#include <functional>

namespace orbiq::backend::grpcplugin {

class RawService : public grpc::Service {
 protected:
  using UnaryMethod = std::function<grpc::Status(
      grpc::ServerContext* server, const grpc::ByteBuffer* request, grpc::ByteBuffer* response)>;
  using ServerStreamMethod =
      std::function<grpc::Status(grpc::ServerContext* server, const grpc::ByteBuffer* request,
                                 grpc::ServerWriter<grpc::ByteBuffer>* writer)>;

  // `path` must outlive the service (a literal).
  void AddUnaryMethod(const char* path, UnaryMethod method);
  void AddServerStreamMethod(const char* path, ServerStreamMethod method);
};

// The synchronous threads of a server built with `builder`, which serve the framework services
// (health, stdio, broker, controller, reflection): at most kMaxSyncThreads of them, since those
// calls are few and short or one long stream each (beyond it a call ends at once with
// RESOURCE_EXHAUSTED), and up to kIdleSyncThreads wait between calls. The plugin services are
// asynchronous and served apart (plugin_services.h).
inline constexpr int kMaxSyncThreads = 16;
inline constexpr int kIdleSyncThreads = 2;
void SetSyncServerThreads(grpc::ServerBuilder& builder);

}  // namespace orbiq::backend::grpcplugin
