/*
 * RunAfter files functions by due time and wakes the worker, whose loop sleeps until the earliest
 * is due. Once stopping_ is set, the loop no longer waits and returns when nothing is pending.
 */
#include "backend/instancemgmt/delayed_tasks.h"

#include "core/mutex.h"

namespace orbiq::backend::instancemgmt {

DelayedTasks::DelayedTasks() : thread_([this] { loop(); }) {}

DelayedTasks::~DelayedTasks() {
  {
    core::MutexLock lock(mu_);
    stopping_ = true;
  }
  changed_.notify_one();
  thread_.join();
}

void DelayedTasks::RunAfter(core::Duration delay, std::function<void()> fn) {
  {
    core::MutexLock lock(mu_);
    pending_.emplace(core::Clock::now() + delay, std::move(fn));
  }
  changed_.notify_one();
}

void DelayedTasks::loop() {
  core::UniqueLock lock(mu_);
  while (true) {
    if (pending_.empty()) {
      if (stopping_) return;
      changed_.wait(lock);
      continue;
    }
    auto next = pending_.begin();
    if (!stopping_ && core::Clock::now() < next->first) {
      changed_.wait_until(lock, next->first);
      continue;
    }
    std::function<void()> fn = std::move(next->second);
    pending_.erase(next);
    // The lock is released while fn runs, so that other threads, and fn itself, can call RunAfter.
    lock.unlock();
    fn();
    lock.lock();
  }
}

}  // namespace orbiq::backend::instancemgmt
