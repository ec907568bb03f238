// A gRPC service of raw asynchronous methods named by their full paths
// ("/pluginv2.Data/QueryData"): libgrpc++ delivers their calls on a completion queue that the
// caller's threads poll (call_serving.h), and messages stay bytes, parsed and written by the
// caller. Add the methods before the service is registered; request calls once the server runs.
#pragma once

#include <grpcpp/impl/service_type.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/async_stream.h>
#include <grpcpp/support/async_unary_call.h>
#include <grpcpp/support/byte_buffer.h>

namespace orbiq::backend::grpcplugin {

class AsyncService : public grpc::Service {
 public:
  using Responder = grpc::ServerAsyncResponseWriter<grpc::ByteBuffer>;
  using Writer = grpc::ServerAsyncWriter<grpc::ByteBuffer>;

  // `path` must outlive the service (a literal). Returns the method's index.
  int AddUnaryMethod(const char* path);
  int AddServerStreamMethod(const char* path);

  // Asks for the next call of a method; `tag` completes on `queue` when one arrives (or with
  // ok false once the server shuts down), and everything else of that call on `callQueue`.
  void RequestUnary(int method, grpc::ServerContext* server, grpc::ByteBuffer* request,
                    Responder* responder, grpc::CompletionQueue* callQueue,
                    grpc::ServerCompletionQueue* queue, void* tag);
  void RequestServerStream(int method, grpc::ServerContext* server, grpc::ByteBuffer* request,
                           Writer* writer, grpc::CompletionQueue* callQueue,
                           grpc::ServerCompletionQueue* queue, void* tag);

 private:
  int count_ = 0;
};

}  // namespace orbiq::backend::grpcplugin
