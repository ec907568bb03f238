/*
 * Answers a resource call either with one fixed message or through the handler. The wire request
 * is converted first, because preparing the context needs its plugin context. The handler then
 * pushes responses into a sender that converts each one and writes it under a lock. Whatever error
 * comes back becomes the call's final status.
 */
#include "backend/adapters/resource_adapter.h"

#include <utility>

#include "backend/adapters/call_preparation.h"
#include "backend/adapters/grpc_status.h"
#include "backend/adapters/internal/serialized_reply_stream.h"
#include "backend/convert/from_protobuf.h"
#include "backend/convert/to_protobuf.h"

namespace orbiq::backend::adapters {
namespace {

using convert::ConvertFromProtobuf;
using convert::ConvertToProtobuf;

class ReplySender final : public CallResourceResponseSender {
 public:
  explicit ReplySender(grpcplugin::ReplyStream<pluginv2::CallResourceResponse>& stream)
      : stream_(stream) {}

  core::Error Send(const CallResourceResponse& response) override {
    return stream_.Send(ConvertToProtobuf::CallResourceResponse(response));
  }

 private:
  SerializedReplyStream<pluginv2::CallResourceResponse> stream_;
};

}  // namespace

ResourceSDKAdapter::ResourceSDKAdapter(std::shared_ptr<CallResourceHandler> callResourceHandler)
    : callResourceHandler_(std::move(callResourceHandler)) {}

grpc::Status ResourceSDKAdapter::CallResource(
    const grpcplugin::Call& call, const pluginv2::CallResourceRequest& request,
    grpcplugin::ReplyStream<pluginv2::CallResourceResponse>& stream) {
  // The 501 travels inside the message, so the gRPC call itself still ends OK when the send
  // succeeds.
  if (!callResourceHandler_) {
    pluginv2::CallResourceResponse notImplemented;
    notImplemented.set_code(501);
    return GRPCStatusFromError(stream.Send(notImplemented));
  }
  const CallResourceRequest req = ConvertFromProtobuf::CallResourceRequest(request);
  const core::Context ctx = prepareCallContext(call, req.PluginContext, EndpointCallResource);
  // Lives on this stack frame, so the handler must not use it after returning.
  ReplySender sender(stream);
  return GRPCStatusFromError(callResourceHandler_->CallResource(ctx, req, sender));
}

}  // namespace orbiq::backend::adapters
