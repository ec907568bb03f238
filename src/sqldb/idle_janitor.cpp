#include "sqldb/internal/idle_janitor.h"

#include <system_error>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "sqldb/db.h"

namespace orbiq::sqldb {

IdleJanitor& IdleJanitor::Shared() {
  // Never destroyed: the detached thread may still be waiting at process exit.
  static IdleJanitor* janitor = new IdleJanitor();
  return *janitor;
}

void IdleJanitor::Schedule(std::weak_ptr<DB> pool, core::Clock::time_point at) {
  core::MutexLock lock(mu_);
  if (!started_) {
    try {
      std::thread([this] { run(); }).detach();
      started_ = true;
    } catch (const std::system_error&) {
      // No thread to be had now: pools still expire idle connections on checkout and return,
      // and the next schedule tries again.
      return;
    }
  }
  auto it = due_.emplace(at, std::move(pool));
  if (it == due_.begin()) cv_.notify_one();
}

void IdleJanitor::run() {
  core::UniqueLock lock(mu_);
  while (true) {
    if (due_.empty()) {
      cv_.wait(lock);
      continue;
    }
    const core::Clock::time_point first = due_.begin()->first;
    if (core::Clock::now() < first) {
      cv_.wait_until(lock, first);
      continue;
    }
    std::vector<std::weak_ptr<DB>> visits;
    const auto now = core::Clock::now();
    while (!due_.empty() && due_.begin()->first <= now) {
      visits.push_back(std::move(due_.begin()->second));
      due_.erase(due_.begin());
    }
    lock.unlock();
    for (auto& visit : visits) {
      // The last reference may be this one: the pool then closes here.
      if (auto pool = visit.lock()) pool->expireIdle(core::Clock::now());
    }
    visits.clear();
    lock.lock();
  }
}

}  // namespace orbiq::sqldb
