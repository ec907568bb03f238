#include "backend/grpcplugin/call_bridge.h"

#include <chrono>

#include "backend/log/logger.h"

namespace orbiq::backend::grpcplugin {

std::pair<core::Context, core::CancelFunc> NewCallContext(const grpc::ServerContextBase& server) {
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  const auto deadline = server.deadline();
  const auto now = std::chrono::system_clock::now();
  // gRPC reports "no deadline" as the far future.
  if (deadline - now < std::chrono::hours(24 * 365 * 100)) {
    auto [withDeadline, cancelDeadline] =
        core::WithDeadline(ctx, core::Clock::now() + (deadline - now));
    return {withDeadline, [cancel = cancel, cancelDeadline = cancelDeadline] {
              cancelDeadline();
              cancel();
            }};
  }
  return {ctx, cancel};
}

core::Error StreamClosedError() {
  core::ErrorTraits traits;
  traits.grpcCode = static_cast<int>(grpc::StatusCode::CANCELLED);
  return core::NewError("the call's stream is closed", traits);
}

grpc::Status GuardHandler(const std::function<grpc::Status()>& handler) {
  try {
    return handler();
  } catch (const std::exception& e) {
    log::DefaultLogger()->Error("plugin call failed", {"error", e.what()});
    return grpc::Status(grpc::StatusCode::INTERNAL, e.what());
  }
}

}  // namespace orbiq::backend::grpcplugin
