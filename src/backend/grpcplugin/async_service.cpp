/*
 * Registers raw asynchronous methods on a gRPC service and starts the wait for their calls. Each
 * Add method returns the index that the matching Request method takes as `method`, so a method
 * must be added before calls to it can be requested.
 */
#include "backend/grpcplugin/internal/async_service.h"

#include <grpcpp/impl/rpc_service_method.h>

namespace orbiq::backend::grpcplugin {

int AsyncService::AddUnaryMethod(const char* path) {
  // Without a handler the method is asynchronous; raw keeps its messages as bytes.
  AddMethod(
      new grpc::internal::RpcServiceMethod(path, grpc::internal::RpcMethod::NORMAL_RPC, nullptr));
  // AddMethod has to come first: marking looks the method up by index. `count_` matches that index
  // only while every method is added through these two functions.
  MarkMethodRaw(count_);
  return count_++;
}

int AsyncService::AddServerStreamMethod(const char* path) {
  AddMethod(new grpc::internal::RpcServiceMethod(path, grpc::internal::RpcMethod::SERVER_STREAMING,
                                                 nullptr));
  MarkMethodRaw(count_);
  return count_++;
}

void AsyncService::RequestUnary(int method, grpc::ServerContext* server, grpc::ByteBuffer* request,
                                Responder* responder, grpc::CompletionQueue* callQueue,
                                grpc::ServerCompletionQueue* queue, void* tag) {
  RequestAsyncUnary(method, server, request, responder, callQueue, queue, tag);
}

void AsyncService::RequestServerStream(int method, grpc::ServerContext* server,
                                       grpc::ByteBuffer* request, Writer* writer,
                                       grpc::CompletionQueue* callQueue,
                                       grpc::ServerCompletionQueue* queue, void* tag) {
  RequestAsyncServerStreaming(method, server, request, writer, callQueue, queue, tag);
}

}  // namespace orbiq::backend::grpcplugin
