// Runs functions after a delay, in due order, on one thread of its own (so a slow function
// delays only the ones due after it, never the caller). Destruction runs every function still
// pending at once, on that thread, and then joins it, so nothing scheduled is lost. Thread-safe.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/context.h"
#include "core/mutex.h"

namespace orbiq::backend::instancemgmt {

class DelayedTasks {
 public:
  DelayedTasks();
  ~DelayedTasks();
  DelayedTasks(const DelayedTasks&) = delete;
  DelayedTasks& operator=(const DelayedTasks&) = delete;

  void RunAfter(core::Duration delay, std::function<void()> fn);

 private:
  void loop();

  core::Mutex mu_;
  core::CondVar changed_;
  std::multimap<core::Clock::time_point, std::function<void()>> pending_ ORBIQ_GUARDED_BY(mu_);
  bool stopping_ ORBIQ_GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace orbiq::backend::instancemgmt
