// A gRPC service of raw synchronous methods named by their full paths
// ("/pluginv2.Data/QueryData"). A call's handler runs on the libgrpc++ thread that read its
// request, with no hand-over to another thread on the way in or out. That thread is the
// handler's for as long as it runs: libgrpc++ starts another polling thread whenever a call
// takes the last one, with no upper bound, so handlers may block and wait on each other.
// Messages stay bytes, so a service parses and writes them itself. Derived classes add their
// methods in their constructor, before the service is registered.
//
// Every service of the plugin's servers is synchronous: a single callback method would give the
// server libgrpc++'s callback queue, whose own polling threads take turns reading the socket
// with ours and hand each call over to them.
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

// The synchronous threads of a server built with `builder`: up to kIdleSyncThreads of them wait
// for calls between bursts, so that a steady load of parallel calls does not start and end a
// thread per call. Each service wrapper of the plugin set calls it; the values are the same.
inline constexpr int kIdleSyncThreads = 32;
void SetSyncServerThreads(grpc::ServerBuilder& builder);

}  // namespace orbiq::backend::grpcplugin
