#include "backend/grpcplugin/call_threads.h"

#include <utility>

namespace orbiq::backend::grpcplugin {

CallThreads::~CallThreads() {
  std::vector<std::thread> finished;
  {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return running_.empty(); });
    finished.swap(finished_);
  }
  for (std::thread& t : finished) t.join();
}

void CallThreads::Start(std::function<void()> fn) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mu_);
    finished.swap(finished_);
    const uint64_t id = nextID_++;
    // The new thread files itself under `finished_` at its end; it cannot get there before
    // this insertion, which holds the lock.
    running_.emplace(id, std::thread([this, id, fn = std::move(fn)] {
                       fn();
                       std::lock_guard lock(mu_);
                       auto it = running_.find(id);
                       finished_.push_back(std::move(it->second));
                       running_.erase(it);
                       if (running_.empty()) idle_.notify_all();
                     }));
  }
  for (std::thread& t : finished) t.join();
}

}  // namespace orbiq::backend::grpcplugin
