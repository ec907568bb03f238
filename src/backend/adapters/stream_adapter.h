// The adapter of "pluginv2.Stream": SubscribeStream, PublishStream and RunStream through the
// optional stream handler; without one every call ends with Unimplemented and "not
// implemented". Holds no mutable state; safe for concurrent calls as long as the handler is.
#pragma once

#include <memory>

#include "backend/grpcplugin/servers.h"
#include "backend/handlers.h"

namespace orbiq::backend::adapters {

class StreamSDKAdapter final : public grpcplugin::StreamServer {
 public:
  explicit StreamSDKAdapter(std::shared_ptr<StreamHandler> streamHandler);

  // A handler error fails the call; otherwise its status and initial data.
  grpc::Status SubscribeStream(const grpcplugin::Call& call,
                               const pluginv2::SubscribeStreamRequest& request,
                               pluginv2::SubscribeStreamResponse* response) override;
  // The handler sends packets through a StreamSender over a RunStreamServer; its error ends
  // the call.
  grpc::Status RunStream(const grpcplugin::Call& call, const pluginv2::RunStreamRequest& request,
                         grpcplugin::ReplyStream<pluginv2::StreamPacket>& stream) override;
  // A handler error fails the call; otherwise its status and data.
  grpc::Status PublishStream(const grpcplugin::Call& call,
                             const pluginv2::PublishStreamRequest& request,
                             pluginv2::PublishStreamResponse* response) override;

 private:
  const std::shared_ptr<StreamHandler> streamHandler_;
};

}  // namespace orbiq::backend::adapters
