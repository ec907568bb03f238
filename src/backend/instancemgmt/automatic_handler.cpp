/*
 * Sends each handler operation, as a member-function pointer, down one path: forward gets the
 * instance from the manager, then callOn casts it to the interface declaring that operation and
 * makes the call. Errors convert to the operation's own return type, so the same templates serve
 * operations returning core::Error and those returning core::Result. CheckHealth does its own
 * lookup, because it turns a failed one into an answer, and joins the others at callOn.
 */
#include "backend/instancemgmt/automatic_handler.h"

#include <type_traits>

namespace orbiq::backend::instancemgmt {
namespace {

core::Error errUnimplemented() {
  return core::NewError("unimplemented", core::ErrorTraits{.grpcCode = core::kGrpcUnimplemented});
}

// Hands the call to `instance` through `operation` of the handler interface that declares it,
// or ends it "unimplemented" when the instance does not implement that interface.
template <class Handler, class Answer, class Request, class... Rest>
Answer callOn(Instance& instance,
              Answer (Handler::*operation)(const core::Context&, const Request&, Rest...),
              const core::Context& ctx, const Request& req, std::type_identity_t<Rest>... rest) {
  // A cross-cast: Instance and the handler interface are unrelated types, so only the object's
  // run-time class can connect them. It must derive publicly from both.
  auto* handler = dynamic_cast<Handler*>(&instance);
  if (handler == nullptr) return errUnimplemented();
  return (handler->*operation)(ctx, req, rest...);
}

}  // namespace

AutomaticHandler::AutomaticHandler(std::shared_ptr<InstanceManager> instanceManager)
    : instanceManager_(std::move(instanceManager)) {
  // Tests the member, since the parameter has already been moved from.
  if (!instanceManager_) throw core::ProgrammingError("instance manager cannot be nil");
}

// Rest is deduced from the operation alone, as type_identity_t keeps the trailing arguments out of
// deduction. For CallResource it is CallResourceResponseSender&, so the sender passes through by
// reference.
template <class Handler, class Answer, class Request, class... Rest>
Answer AutomaticHandler::forward(Answer (Handler::*operation)(const core::Context&, const Request&,
                                                              Rest...),
                                 const core::Context& ctx, const Request& req,
                                 std::type_identity_t<Rest>... rest) {
  ORBIQ_ASSIGN_OR_RETURN(auto instance, Get(ctx, req.PluginContext));
  // The local shared_ptr keeps the object alive until the call returns, even if the manager
  // replaces the instance meanwhile.
  return callOn(*instance, operation, ctx, req, rest...);
}

core::Result<QueryDataResponse> AutomaticHandler::QueryData(const core::Context& ctx,
                                                            const QueryDataRequest& req) {
  return forward(&QueryDataHandler::QueryData, ctx, req);
}

// A failed look-up answers the health check instead of failing the call.
core::Result<CheckHealthResult> AutomaticHandler::CheckHealth(const core::Context& ctx,
                                                              const CheckHealthRequest& req) {
  auto instance = Get(ctx, req.PluginContext);
  if (!instance.ok()) {
    return CheckHealthResult{.Status = HealthStatusError, .Message = instance.error().message()};
  }
  // The first star unwraps the Result, the second the shared_ptr. An instance without
  // CheckHealthHandler still ends in the unimplemented error, not in an ERROR result.
  return callOn(**instance, &CheckHealthHandler::CheckHealth, ctx, req);
}

core::Error AutomaticHandler::CallResource(const core::Context& ctx, const CallResourceRequest& req,
                                           CallResourceResponseSender& sender) {
  return forward(&CallResourceHandler::CallResource, ctx, req, sender);
}

core::Result<SubscribeStreamResponse> AutomaticHandler::SubscribeStream(
    const core::Context& ctx, const SubscribeStreamRequest& req) {
  return forward(&StreamHandler::SubscribeStream, ctx, req);
}

core::Result<PublishStreamResponse> AutomaticHandler::PublishStream(
    const core::Context& ctx, const PublishStreamRequest& req) {
  return forward(&StreamHandler::PublishStream, ctx, req);
}

core::Error AutomaticHandler::RunStream(const core::Context& ctx, const RunStreamRequest& req,
                                        StreamSender& sender) {
  return forward(&StreamHandler::RunStream, ctx, req, sender);
}

}  // namespace orbiq::backend::instancemgmt
