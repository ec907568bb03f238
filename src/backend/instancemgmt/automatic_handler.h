// Folder backend/instancemgmt: one engine instance per data source (the instance manager, its
// provider and locker) and the automatic handler that routes every call to its instance.
//
// The automatic handler: answers all four handler interfaces by getting the call's instance from
// the instance manager and forwarding the call to it, when the instance implements the
// operation's interface. A failed lookup fails the call, except for health checks, which answer
// with an ERROR result carrying the error's text; an instance without the interface ends the
// call with gRPC code UNIMPLEMENTED (12) and "unimplemented". Safe for concurrent calls.
#pragma once

#include <memory>
#include <type_traits>

#include "backend/handlers.h"
#include "backend/instancemgmt/instance_manager.h"

namespace orbiq::backend::instancemgmt {

class AutomaticHandler final : public QueryDataHandler,
                               public CheckHealthHandler,
                               public CallResourceHandler,
                               public StreamHandler {
 public:
  // A null instance manager is a programming error.
  explicit AutomaticHandler(std::shared_ptr<InstanceManager> instanceManager);

  core::Result<QueryDataResponse> QueryData(const core::Context& ctx,
                                            const QueryDataRequest& req) override;
  core::Result<CheckHealthResult> CheckHealth(const core::Context& ctx,
                                              const CheckHealthRequest& req) override;
  core::Error CallResource(const core::Context& ctx, const CallResourceRequest& req,
                           CallResourceResponseSender& sender) override;
  core::Result<SubscribeStreamResponse> SubscribeStream(const core::Context& ctx,
                                                        const SubscribeStreamRequest& req) override;
  core::Result<PublishStreamResponse> PublishStream(const core::Context& ctx,
                                                    const PublishStreamRequest& req) override;
  core::Error RunStream(const core::Context& ctx, const RunStreamRequest& req,
                        StreamSender& sender) override;

  core::Result<std::shared_ptr<Instance>> Get(const core::Context& ctx,
                                              const backend::PluginContext& pluginContext) {
    return instanceManager_->Get(ctx, pluginContext);
  }
  core::Error Do(const core::Context& ctx, const backend::PluginContext& pluginContext,
                 const InstanceManager::Callback& fn) {
    return instanceManager_->Do(ctx, pluginContext, fn);
  }

 private:
  // Looks the call's instance up and hands the call to it (callOn in the source).
  template <class Handler, class Answer, class Request, class... Rest>
  Answer forward(Answer (Handler::*operation)(const core::Context&, const Request&, Rest...),
                 const core::Context& ctx, const Request& req, std::type_identity_t<Rest>... rest);

  const std::shared_ptr<InstanceManager> instanceManager_;
};

}  // namespace orbiq::backend::instancemgmt
