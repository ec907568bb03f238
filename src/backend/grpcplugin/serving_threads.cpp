#include "backend/grpcplugin/serving_threads.h"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "observability/log/logger.h"

namespace orbiq::backend::grpcplugin {

ServingThreads::ServingThreads(Next next, Handle handle, Options options)
    : next_(std::move(next)), handle_(std::move(handle)), options_(options) {}

ServingThreads::~ServingThreads() { Join(); }

void ServingThreads::Start() {
  core::MutexLock lock(mu_);
  while (static_cast<int>(running_.size()) < options_.MinIdle && !spawnFailed_) spawn();
}

void ServingThreads::WillBlock() {
  bool reap;
  {
    core::MutexLock lock(mu_);
    if (polling_ == 0) spawn();
    reap = !ended_.empty();
  }
  if (reap) reapEnded();
}

void ServingThreads::Join() {
  ThreadList ended;
  {
    core::UniqueLock lock(mu_);
    allEnded_.wait(lock, [this]() ORBIQ_REQUIRES(mu_) { return running_.empty(); });
    ended.swap(ended_);
  }
  for (std::thread& thread : ended) thread.join();
}

int ServingThreads::Threads() const {
  core::MutexLock lock(mu_);
  return static_cast<int>(running_.size());
}

int ServingThreads::Polling() const {
  core::MutexLock lock(mu_);
  return polling_;
}

void ServingThreads::spawn() {
  if (shutdown_) return;
  auto self = running_.emplace(running_.end());
  try {
    // The thread waits for the lock held here before it counts itself anywhere.
    *self = std::thread(&ServingThreads::run, this, self);
    ++polling_;
  } catch (const std::system_error& e) {
    running_.erase(self);
    // The calls are still served by the threads there are; say so once.
    if (!spawnFailed_) {
      observability::log::DefaultLogger()->Warn("could not start a serving thread",
                                                {"error", e.what()});
    }
    spawnFailed_ = true;
  }
}

void ServingThreads::reapEnded() {
  ThreadList ended;
  {
    core::MutexLock lock(mu_);
    ended.swap(ended_);
  }
  for (std::thread& thread : ended) thread.join();
}

void ServingThreads::run(ThreadList::iterator self) {
  pthread_setname_np(pthread_self(), "serving");
  for (;;) {
    void* tag = nullptr;
    bool ok = false;
    const Poll poll = next_(std::chrono::system_clock::now() + options_.IdleExit, &tag, &ok);
    bool idleRun = false;
    {
      core::MutexLock lock(mu_);
      if (poll == Poll::Shutdown) shutdown_ = true;
      if (poll == Poll::Shutdown || (poll == Poll::Timeout && polling_ > options_.MinIdle)) {
        --polling_;
        break;
      }
      if (poll == Poll::Timeout) {
        idleRun = idleRunsLeft_ > 0 && handling_ == 0;
        if (idleRun) --idleRunsLeft_;
      } else {
        --polling_;
        if (++handling_ >= options_.BurstThreads) burst_ = true;
      }
    }
    if (poll == Poll::Timeout) {
      if (idleRun && options_.AfterBurst) options_.AfterBurst();
      continue;
    }
    handle_(tag, ok);
    bool burstOver = false;
    {
      core::MutexLock lock(mu_);
      if (--handling_ == 0 && burst_) {
        burst_ = false;
        burstEnded_ = true;
        burstOver = true;
        idleRunsLeft_ = options_.IdleRunsAfterBurst;
      }
      if (polling_ >= options_.MaxIdle) break;
      ++polling_;
    }
    if (burstOver && options_.AfterBurst) options_.AfterBurst();
  }
  bool lastOfBurst = false;
  {
    core::MutexLock lock(mu_);
    // Threads still running their hook count as gone, so one of two ending at once is last.
    ++leaving_;
    if (burstEnded_ && !shutdown_ &&
        static_cast<int>(running_.size()) - leaving_ <= options_.MinIdle) {
      burstEnded_ = false;
      lastOfBurst = true;
    }
  }
  // What the burst's threads kept for themselves is back in the arenas now. Run before the
  // thread can be joined, so a thread reaping it never waits for the hook.
  if (lastOfBurst && options_.AfterBurst) options_.AfterBurst();
  // Left for whoever joins next; the list node keeps the std::thread alive until then.
  core::MutexLock lock(mu_);
  --leaving_;
  ended_.splice(ended_.end(), running_, self);
  if (running_.empty()) allEnded_.notify_all();
}

}  // namespace orbiq::backend::grpcplugin
