/*
 * Holds the parts of the call bridge that need no template: the context of a call, and the errors
 * and statuses that end one.
 */
#include "backend/grpcplugin/call_bridge.h"

#include <chrono>

#include "observability/log/logger.h"

namespace orbiq::backend::grpcplugin {

std::pair<core::Context, core::CancelFunc> NewCallContext(const grpc::ServerContextBase& server) {
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  const auto deadline = server.deadline();
  const auto now = std::chrono::system_clock::now();
  // gRPC reports "no deadline" as the far future.
  if (deadline - now < std::chrono::hours(24 * 365 * 100)) {
    // The call's deadline is on the system clock, so the time left is carried over to core::Clock:
    // 5 s ahead stays 5 s ahead.
    auto [withDeadline, cancelDeadline] =
        core::WithDeadline(ctx, core::Clock::now() + (deadline - now));
    // The deadline context is a child of `ctx`; the returned function ends the child first, then
    // the parent.
    return {withDeadline, [cancel = cancel, cancelDeadline = cancelDeadline] {
              cancelDeadline();
              cancel();
            }};
  }
  return {ctx, cancel};
}

core::Error StreamClosedError() {
  core::ErrorTraits traits;
  // The trait attaches gRPC's CANCELLED code to the error.
  traits.grpcCode = static_cast<int>(grpc::StatusCode::CANCELLED);
  return core::NewError("the call's stream is closed", traits);
}

grpc::Status HandlerThrew(const char* what) {
  observability::log::DefaultLogger()->Error("plugin call failed", {"error", what});
  return grpc::Status(grpc::StatusCode::INTERNAL, what);
}

grpc::Status InvalidRequest(std::string_view type) {
  const std::string message = "the request is not a valid " + std::string(type) + " message";
  observability::log::DefaultLogger()->Error("invalid request message", {"error", message});
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, message);
}

}  // namespace orbiq::backend::grpcplugin
