// The adapter of "pluginv2.Resource": prepares each CallResource call's context, converts the
// wire request and lets the resource handler answer through a sender that writes every response
// message to the reply stream at once. Without a handler a call is answered with one 501
// message. Holds no mutable state; safe for concurrent calls as long as the handler is. The
// sender a handler receives serialises its sends, as the reply stream takes one writer at a time.
#pragma once

#include <memory>

#include "backend/grpcplugin/servers.h"
#include "backend/handlers.h"

namespace orbiq::backend::adapters {

class ResourceSDKAdapter final : public grpcplugin::ResourceServer {
 public:
  explicit ResourceSDKAdapter(std::shared_ptr<CallResourceHandler> callResourceHandler);

  // The handler's error (or, without a handler, the 501 send's) ends the call.
  grpc::Status CallResource(
      const grpcplugin::Call& call, const pluginv2::CallResourceRequest& request,
      grpcplugin::ReplyStream<pluginv2::CallResourceResponse>& stream) override;

 private:
  const std::shared_ptr<CallResourceHandler> callResourceHandler_;
};

}  // namespace orbiq::backend::adapters
