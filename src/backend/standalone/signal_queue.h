// The interrupt (SIGINT) and termination (SIGTERM) signals, received on a one-slot queue while
// a SignalQueue exists: a handler for the whole process, whichever thread a signal reaches,
// feeds a self-pipe that Wait reads. The handlers in place before are put back on destruction.
// Construct, wait and destroy on one thread; at most one queue at a time.
#pragma once

#include <signal.h>

#include <memory>

#include "backend/grpcplugin/unique_fd.h"
#include "core/result.h"

namespace orbiq::backend::standalone {

class SignalQueue {
 public:
  // Fails when no pipe can be made. A second queue at a time is a programming error.
  static core::Result<std::unique_ptr<SignalQueue>> Create();
  ~SignalQueue();
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;

  // Blocks until a signal has come (or came since construction) and returns its number.
  int Wait();

 private:
  SignalQueue(grpcplugin::UniqueFd readEnd, grpcplugin::UniqueFd writeEnd);

  grpcplugin::UniqueFd readEnd_;
  grpcplugin::UniqueFd writeEnd_;
  struct sigaction previousInterrupt_ {};
  struct sigaction previousTerminate_ {};
};

}  // namespace orbiq::backend::standalone
