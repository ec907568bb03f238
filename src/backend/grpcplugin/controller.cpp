/*
 * Lets a remote caller ask for a shutdown: the gRPC method runs a callback given at construction,
 * and a one-way flag under a mutex lets threads block until another marks it.
 */
#include "backend/grpcplugin/internal/controller.h"

#include "core/mutex.h"
#include "pluginv2/grpc_controller.grpc.pb.h"

namespace orbiq::backend::grpcplugin {

void ServingDone::Mark() {
  core::MutexLock lock(mu_);
  // Set under the lock, so a waiter cannot miss the notify between its test and its sleep.
  done_ = true;
  marked_.notify_all();
}

void ServingDone::Wait() {
  core::UniqueLock lock(mu_);
  marked_.wait(lock, [this]() ORBIQ_REQUIRES(mu_) { return done_; });
}

class Controller::ControllerService final : public plugin::GRPCController::Service {
 public:
  explicit ControllerService(std::function<void()> onShutdown)
      : onShutdown_(std::move(onShutdown)) {}

  grpc::Status Shutdown(grpc::ServerContext*, const plugin::Empty*, plugin::Empty*) override {
    // Runs before the reply is sent; a callback that waited for all calls to end would wait for
    // this one.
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
