/*
 * Each operation fetches the instance for the request's plugin context, asks it by dynamic_cast
 * for the operation's interface and passes the arguments on unchanged. The local shared pointer
 * keeps the instance alive until the forwarded call returns, even if the manager replaces it
 * meanwhile.
 */
#include "backend/instancemgmt/automatic_handler.h"

namespace orbiq::backend::instancemgmt {
namespace {

core::Error errUnimplemented() {
  return core::NewError("unimplemented", core::ErrorTraits{.grpcCode = 12});
}

}  // namespace

AutomaticHandler::AutomaticHandler(std::shared_ptr<InstanceManager> instanceManager)
    : instanceManager_(std::move(instanceManager)) {
  // The member is tested because the parameter has already been moved from.
  if (!instanceManager_) throw core::ProgrammingError("instance manager cannot be nil");
}

core::Result<QueryDataResponse> AutomaticHandler::QueryData(const core::Context& ctx,
                                                            const QueryDataRequest& req) {
  ORBIQ_ASSIGN_OR_RETURN(auto instance, Get(ctx, req.PluginContext));
  // The cast of a null pointer gives null, so a null instance also ends as unimplemented.
  if (auto* handler = dynamic_cast<QueryDataHandler*>(instance.get())) {
    return handler->QueryData(ctx, req);
  }
  return errUnimplemented();
}

core::Result<CheckHealthResult> AutomaticHandler::CheckHealth(const core::Context& ctx,
                                                              const CheckHealthRequest& req) {
  // The lookup error is not returned as an error here: it becomes a successful Result with an
  // error status, so the caller still gets a health answer to show.
  auto instance = Get(ctx, req.PluginContext);
  if (!instance.ok()) {
    return CheckHealthResult{.Status = HealthStatusError, .Message = instance.error().message()};
  }
  if (auto* handler = dynamic_cast<CheckHealthHandler*>(instance->get())) {
    return handler->CheckHealth(ctx, req);
  }
  return errUnimplemented();
}

core::Error AutomaticHandler::CallResource(const core::Context& ctx, const CallResourceRequest& req,
                                           CallResourceResponseSender& sender) {
  ORBIQ_ASSIGN_OR_RETURN(auto instance, Get(ctx, req.PluginContext));
  if (auto* handler = dynamic_cast<CallResourceHandler*>(instance.get())) {
    return handler->CallResource(ctx, req, sender);
  }
  return errUnimplemented();
}

core::Result<SubscribeStreamResponse> AutomaticHandler::SubscribeStream(
    const core::Context& ctx, const SubscribeStreamRequest& req) {
  ORBIQ_ASSIGN_OR_RETURN(auto instance, Get(ctx, req.PluginContext));
  // The three stream operations share one interface, so an instance offers all of them or none.
  if (auto* handler = dynamic_cast<StreamHandler*>(instance.get())) {
    return handler->SubscribeStream(ctx, req);
  }
  return errUnimplemented();
}

core::Result<PublishStreamResponse> AutomaticHandler::PublishStream(
    const core::Context& ctx, const PublishStreamRequest& req) {
  ORBIQ_ASSIGN_OR_RETURN(auto instance, Get(ctx, req.PluginContext));
  if (auto* handler = dynamic_cast<StreamHandler*>(instance.get())) {
    return handler->PublishStream(ctx, req);
  }
  return errUnimplemented();
}

core::Error AutomaticHandler::RunStream(const core::Context& ctx, const RunStreamRequest& req,
                                        StreamSender& sender) {
  ORBIQ_ASSIGN_OR_RETURN(auto instance, Get(ctx, req.PluginContext));
  // A running stream stays on the instance it started with; a newer instance only serves calls
  // that look it up later.
  if (auto* handler = dynamic_cast<StreamHandler*>(instance.get())) {
    return handler->RunStream(ctx, req, sender);
  }
  return errUnimplemented();
}

}  // namespace orbiq::backend::instancemgmt
