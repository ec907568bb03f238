/*
 * Registers gRPC methods that take and return raw byte buffers, leaving parsing and serialising to
 * the given functions, and bounds the threads of the synchronous server.
 */
#include "backend/grpcplugin/internal/raw_service.h"

#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/resource_quota.h>
#include <grpcpp/support/method_handler.h>

#include <utility>

namespace orbiq::backend::grpcplugin {

using grpc::ByteBuffer;

void RawService::AddUnaryMethod(const char* path, UnaryMethod method) {
  using Handler = grpc::internal::RpcMethodHandler<RawService, ByteBuffer, ByteBuffer>;
  // The service owns the method object and, through it, the handler. The path is kept as a
  // pointer, so it must outlive the service. The handler passes `this` back as the first argument,
  // which the lambda ignores.
  AddMethod(new grpc::internal::RpcServiceMethod(
      path, grpc::internal::RpcMethod::NORMAL_RPC,
      new Handler([method = std::move(method)](
                      RawService*, grpc::ServerContext* server, const ByteBuffer* request,
                      ByteBuffer* response) { return method(server, request, response); },
                  this)));
}

void RawService::AddServerStreamMethod(const char* path, ServerStreamMethod method) {
  using Handler = grpc::internal::ServerStreamingHandler<RawService, ByteBuffer, ByteBuffer>;
  AddMethod(new grpc::internal::RpcServiceMethod(
      path, grpc::internal::RpcMethod::SERVER_STREAMING,
      new Handler(
          [method = std::move(method)](
              RawService*, grpc::ServerContext* server, const ByteBuffer* request,
              grpc::ServerWriter<ByteBuffer>* writer) { return method(server, request, writer); },
          this)));
}

// Must run before the server is built; a quota set on the builder earlier is replaced.
void SetSyncServerThreads(grpc::ServerBuilder& builder) {
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, kIdleSyncThreads);
  grpc::ResourceQuota quota("orbiq-sync-threads");
  quota.SetMaxThreads(kMaxSyncThreads);
  // The builder takes its own reference, so the local quota may go out of scope.
  builder.SetResourceQuota(quota);
}

}  // namespace orbiq::backend::grpcplugin
