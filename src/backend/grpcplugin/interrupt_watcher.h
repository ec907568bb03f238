// The signals of host-managed serving. The interrupt signal (SIGINT) never ends the process: a
// handler installed for the whole process, whichever thread the signal reaches, feeds a
// self-pipe; a watcher thread counts the signals and logs each one. The termination signal
// (SIGTERM), when a callback is given for it, ends serving the way Shutdown does instead of
// killing the process on the spot, so that the calls are cancelled and the socket file goes.
// Construct and destroy on one thread; at most one watcher at a time.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "core/error.h"
#include "observability/log/logger.h"

namespace orbiq::backend::grpcplugin {

// Makes the self-pipe the handlers write to, once per process (later calls return the first
// outcome), so that a process out of descriptors can refuse to start instead of dying later.
// Fails with "pipe2: <reason>".
core::Error PrepareSignalPipe();

class InterruptWatcher {
 public:
  // Installs the handlers and starts logging "plugin received interrupt signal, ignoring" with
  // the running "count" at trace level through `logger`. `onTerminate` runs on the watcher's
  // thread for each SIGTERM, after the debug line "plugin received termination signal"; without
  // it SIGTERM keeps its default action. Constructing a watcher when PrepareSignalPipe fails is
  // a programming error.
  explicit InterruptWatcher(std::shared_ptr<observability::log::LineLogger> logger,
                            std::function<void()> onTerminate = {});
  // Stops the watcher; SIGINT stays ignored for the rest of the process and SIGTERM gets its
  // default action back.
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  std::shared_ptr<observability::log::LineLogger> logger_;
  std::function<void()> onTerminate_;
  std::thread watcher_;
};

}  // namespace orbiq::backend::grpcplugin
