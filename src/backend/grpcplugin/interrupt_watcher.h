// Keeps the interrupt signal (SIGINT) from ending the process: a handler installed for the whole
// process, whichever thread the signal reaches, feeds a self-pipe; a watcher thread counts the
// signals and logs each one. The termination signal is left alone. Construct and destroy on one
// thread; at most one watcher at a time.
#pragma once

#include <memory>
#include <thread>

#include "backend/log/logger.h"

namespace orbiq::backend::grpcplugin {

class InterruptWatcher {
 public:
  // Installs the handler and starts logging "plugin received interrupt signal, ignoring" with
  // the running "count" at trace level through `logger`.
  explicit InterruptWatcher(std::shared_ptr<log::LineLogger> logger);
  // Stops the watcher; SIGINT stays ignored for the rest of the process.
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  std::shared_ptr<log::LineLogger> logger_;
  std::thread watcher_;
};

}  // namespace orbiq::backend::grpcplugin
