// CallThreads: the threads of one engine instance that run its query runners and its guarded
// driver calls. A thread that finishes its work waits a while for more instead of ending, so
// that a query does not pay for starting a thread; at most `maxParked` wait at once and each
// ends after `parkFor` without work, so the count follows the load down again. Nothing joins
// them: a thread stuck in a driver keeps only what its work holds. Safe for concurrent use.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/context.h"
#include "core/mutex.h"

namespace orbiq::sqlengine {

class CallThreads {
 public:
  CallThreads(size_t maxParked, core::Duration parkFor);

  // Runs `work` on a waiting thread or a new one; false when no thread can be had (the work is
  // then not run).
  bool Post(std::function<void()> work);

 private:
  struct State {
    core::Mutex mu;
    core::CondVar cv;
    std::deque<std::function<void()>> queue ORBIQ_GUARDED_BY(mu);
    size_t parked ORBIQ_GUARDED_BY(mu) = 0;  // threads waiting for work
    size_t maxParked;
    core::Duration parkFor;
  };
  static void run(const std::shared_ptr<State>& state, std::function<void()> first);

  const std::shared_ptr<State> state_;
};

}  // namespace orbiq::sqlengine
