#include "backend/grpcplugin/call_threads.h"

#include <utility>

namespace orbiq::backend::grpcplugin {

CallThreads::~CallThreads() {
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(mu_);
    stopping_ = true;
    wake_.notify_all();
    allEnded_.wait(lock, [this] { return workers_.empty(); });
    ended.swap(ended_);
  }
  for (std::thread& t : ended) t.join();
}

void CallThreads::Start(std::function<void()> fn) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mu_);
    ended.swap(ended_);
    if (idle_ > 0) {
      --idle_;
      queue_.push_back(std::move(fn));
      wake_.notify_one();
    } else {
      // The thread files itself under `ended_` at its end; it cannot get there before its
      // handle is stored, which happens under this lock.
      Worker self = workers_.emplace(workers_.end());
      *self = std::thread(&CallThreads::run, this, self, std::move(fn));
    }
  }
  for (std::thread& t : ended) t.join();
}

void CallThreads::run(Worker self, std::function<void()> first) {
  std::function<void()> fn = std::move(first);
  std::unique_lock lock(mu_);
  for (;;) {
    lock.unlock();
    fn();
    fn = nullptr;  // the call's captures are released before the thread waits
    lock.lock();
    ++idle_;
    if (!wake_.wait_for(lock, idleTimeout_, [this] { return !queue_.empty() || stopping_; }) ||
        queue_.empty()) {
      --idle_;
      break;
    }
    fn = std::move(queue_.front());
    queue_.pop_front();
  }
  ended_.push_back(std::move(*self));
  workers_.erase(self);
  if (workers_.empty()) allEnded_.notify_all();
}

size_t CallThreads::Threads() {
  std::lock_guard lock(mu_);
  return workers_.size();
}

size_t CallThreads::IdleThreads() {
  std::lock_guard lock(mu_);
  return idle_;
}

}  // namespace orbiq::backend::grpcplugin
