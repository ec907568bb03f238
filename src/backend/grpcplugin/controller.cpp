#include "backend/grpcplugin/internal/controller.h"

#include "pluginv2/grpc_controller.grpc.pb.h"

namespace orbiq::backend::grpcplugin {

void ServingDone::Mark() {
  std::lock_guard lock(mu_);
  done_ = true;
  marked_.notify_all();
}

void ServingDone::Wait() {
  std::unique_lock lock(mu_);
  marked_.wait(lock, [this] { return done_; });
}

class Controller::ControllerService final : public plugin::GRPCController::Service {
 public:
  explicit ControllerService(std::function<void()> onShutdown)
      : onShutdown_(std::move(onShutdown)) {}

  grpc::Status Shutdown(grpc::ServerContext*, const plugin::Empty*, plugin::Empty*) override {
    onShutdown_();
    return grpc::Status::OK;
  }

 private:
  std::function<void()> onShutdown_;
};

Controller::Controller(std::function<void()> onShutdown)
    : service_(std::make_unique<ControllerService>(std::move(onShutdown))) {}
Controller::~Controller() = default;
grpc::Service* Controller::Service() { return service_.get(); }

}  // namespace orbiq::backend::grpcplugin
