/*
 * Runs the stream calls through one pattern: refuse when there is no handler, convert the request,
 * prepare the context under the call's own endpoint name, then run the handler. Subscribe and
 * publish return one result, which is converted into the response. A run has no result of its own:
 * its packets leave through a sender while the handler works, and the handler's error gives the
 * status.
 */
#include "backend/adapters/stream_adapter.h"

#include <utility>

#include "backend/adapters/call_preparation.h"
#include "backend/adapters/grpc_status.h"
#include "backend/adapters/internal/run_stream_server.h"
#include "backend/convert/from_protobuf.h"
#include "backend/convert/to_protobuf.h"

namespace orbiq::backend::adapters {
namespace {

using convert::ConvertFromProtobuf;
using convert::ConvertToProtobuf;

// A missing handler is a failed gRPC status here, unlike in the resource adapter, which sends a
// 501 message and ends with OK.
grpc::Status notImplemented() {
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "not implemented");
}

}  // namespace

StreamSDKAdapter::StreamSDKAdapter(std::shared_ptr<StreamHandler> streamHandler)
    : streamHandler_(std::move(streamHandler)) {}

grpc::Status StreamSDKAdapter::SubscribeStream(const grpcplugin::Call& call,
                                               const pluginv2::SubscribeStreamRequest& request,
                                               pluginv2::SubscribeStreamResponse* response) {
  if (!streamHandler_) return notImplemented();
  const SubscribeStreamRequest req = ConvertFromProtobuf::SubscribeStreamRequest(request);
  const core::Context ctx = prepareCallContext(call, req.PluginContext, EndpointSubscribeStream);
  core::Result<SubscribeStreamResponse> resp = streamHandler_->SubscribeStream(ctx, req);
  // Only a returned error fails the call; a status the handler puts in its response, whatever it
  // says, is delivered with an OK call.
  if (!resp.ok()) return GRPCStatusFromError(resp.error());
  *response = ConvertToProtobuf::SubscribeStreamResponse(*resp);
  return grpc::Status::OK;
}

grpc::Status StreamSDKAdapter::RunStream(const grpcplugin::Call& call,
                                         const pluginv2::RunStreamRequest& request,
                                         grpcplugin::ReplyStream<pluginv2::StreamPacket>& stream) {
  if (!streamHandler_) return notImplemented();
  const RunStreamRequest req = ConvertFromProtobuf::RunStreamRequest(request);
  const core::Context ctx = prepareCallContext(call, req.PluginContext, EndpointRunStream);
  // The sender given to the handler works over packetSender, which writes to the stream. Keep this
  // declaration order: locals are destroyed in reverse, so the outer sender goes first. Both end
  // with this call, so threads started by the handler must have stopped sending when it returns.
  RunStreamServer packetSender(stream);
  StreamSender sender(packetSender);
  // The call stays open for as long as the handler runs. Returning no error ends the stream with
  // OK; returning the context's cancellation error ends it as CANCELLED, unless the error carries
  // a code of its own.
  return GRPCStatusFromError(streamHandler_->RunStream(ctx, req, sender));
}

grpc::Status StreamSDKAdapter::PublishStream(const grpcplugin::Call& call,
                                             const pluginv2::PublishStreamRequest& request,
                                             pluginv2::PublishStreamResponse* response) {
  if (!streamHandler_) return notImplemented();
  const PublishStreamRequest req = ConvertFromProtobuf::PublishStreamRequest(request);
  const core::Context ctx = prepareCallContext(call, req.PluginContext, EndpointPublishStream);
  core::Result<PublishStreamResponse> resp = streamHandler_->PublishStream(ctx, req);
  if (!resp.ok()) return GRPCStatusFromError(resp.error());
  *response = ConvertToProtobuf::PublishStreamResponse(*resp);
  return grpc::Status::OK;
}

}  // namespace orbiq::backend::adapters
