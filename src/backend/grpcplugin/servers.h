// The four plugin services as the handshake layer serves them: interfaces with exactly the
// operations of "pluginv2.Data", "pluginv2.Diagnostics", "pluginv2.Resource" and
// "pluginv2.Stream", taking and returning the wire messages. The handler adapters implement
// them over the engine's handlers. Implementations are called concurrently, each call on a
// serving thread of its own while it runs, and may block; beyond the serving limits of the
// plugin set (ServingLimits) further calls wait, without a thread, for running ones to end.
#pragma once

#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>

#include <string>

#include "core/context.h"
#include "core/error.h"
#include "pluginv2/backend.pb.h"

namespace orbiq::backend::grpcplugin {

// What a call carries besides its request.
struct Call {
  // Done when the call's deadline passes, the host cancels the call or the server stops.
  core::Context ctx;
  // The gRPC side of the call (incoming metadata, peer, auth context); valid during the call.
  const grpc::ServerContextBase& server;
};

// The call's tenant: its first "tenantid" metadata value (gRPC lower-cases the host's
// "tenantID"), or "" without one.
inline std::string TenantIDFromMetadata(const grpc::ServerContextBase& server) {
  const auto& metadata = server.client_metadata();
  // Equal keys keep their arrival order, so the lower bound is the first value.
  const auto first = metadata.lower_bound("tenantid");
  if (first == metadata.end() || first->first != "tenantid") return "";
  return std::string(first->second.data(), first->second.size());
}

// The reply stream of a server-streaming call. Used by the call's own thread only.
template <class Message>
class ReplyStream {
 public:
  virtual ~ReplyStream() = default;
  // Writes one message and waits until the transport took it. Fails once the call is
  // cancelled or broken; later sends fail the same way.
  virtual core::Error Send(const Message& message) = 0;
};

class DataServer {
 public:
  virtual ~DataServer() = default;
  virtual grpc::Status QueryData(const Call& call, const pluginv2::QueryDataRequest& request,
                                 pluginv2::QueryDataResponse* response) = 0;
};

class DiagnosticsServer {
 public:
  virtual ~DiagnosticsServer() = default;
  virtual grpc::Status CheckHealth(const Call& call, const pluginv2::CheckHealthRequest& request,
                                   pluginv2::CheckHealthResponse* response) = 0;
  virtual grpc::Status CollectMetrics(const Call& call,
                                      const pluginv2::CollectMetricsRequest& request,
                                      pluginv2::CollectMetricsResponse* response) = 0;
};

class ResourceServer {
 public:
  virtual ~ResourceServer() = default;
  virtual grpc::Status CallResource(const Call& call, const pluginv2::CallResourceRequest& request,
                                    ReplyStream<pluginv2::CallResourceResponse>& stream) = 0;
};

class StreamServer {
 public:
  virtual ~StreamServer() = default;
  virtual grpc::Status SubscribeStream(const Call& call,
                                       const pluginv2::SubscribeStreamRequest& request,
                                       pluginv2::SubscribeStreamResponse* response) = 0;
  virtual grpc::Status RunStream(const Call& call, const pluginv2::RunStreamRequest& request,
                                 ReplyStream<pluginv2::StreamPacket>& stream) = 0;
  virtual grpc::Status PublishStream(const Call& call,
                                     const pluginv2::PublishStreamRequest& request,
                                     pluginv2::PublishStreamResponse* response) = 0;
};

}  // namespace orbiq::backend::grpcplugin
