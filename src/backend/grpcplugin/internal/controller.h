// "plugin.GRPCController": the host's orderly end of the plugin. Shutdown only reports the wish;
// the serving thread stops the server, since a handler cannot wait for the handlers to end.
// Thread-safe.
#pragma once

#include <grpcpp/impl/codegen/service_type.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "core/mutex.h"

namespace orbiq::backend::grpcplugin {

// A one-way mark: serving is done.
class ServingDone {
 public:
  void Mark();
  void Wait();

 private:
  core::Mutex mu_;
  core::CondVar marked_;
  bool done_ ORBIQ_GUARDED_BY(mu_) = false;
};

class Controller {
 public:
  // `onShutdown` runs on the Shutdown call's thread and must not block.
  explicit Controller(std::function<void()> onShutdown);
  ~Controller();  // destroy after the server
  grpc::Service* Service();

 private:
  class ControllerService;
  std::unique_ptr<ControllerService> service_;
};

}  // namespace orbiq::backend::grpcplugin
