#include "sqldb/connection_budget.h"

#include <algorithm>

#include "core/mutex.h"
#include "sqldb/db.h"

namespace orbiq::sqldb {

ConnectionBudget::ConnectionBudget(PoolLimits limits) { SetLimits(limits); }

void ConnectionBudget::SetLimits(const PoolLimits& limits) {
  maxOpen_ = std::max<int64_t>(limits.maxOpenConns, 1);
  maxIdle_ = std::clamp<int64_t>(limits.maxIdleConns, 0, maxOpen_.load());
  maxLifetimeNanos_ = std::max<int64_t>(limits.connMaxLifetime.count(), 0);
  maxIdleTimeNanos_ = std::max<int64_t>(limits.connMaxIdleTime.count(), 0);
  // A raised limit may let a waiting checkout open a connection now.
  wake();
  std::vector<std::weak_ptr<DB>> members;
  {
    core::MutexLock lock(mu_);
    members = members_;
  }
  // The janitor's visits were planned with the old time limits.
  for (const auto& member : members) {
    if (auto pool = member.lock()) pool->expireIdle(core::Clock::now());
  }
}

PoolLimits ConnectionBudget::Limits() const {
  return PoolLimits{maxOpen_.load(), maxIdle_.load(), core::Duration(maxLifetimeNanos_.load()),
                    core::Duration(maxIdleTimeNanos_.load())};
}

int64_t ConnectionBudget::OpenCount() const { return open_.load(); }
int64_t ConnectionBudget::IdleCount() const { return idle_.load(); }

void ConnectionBudget::Join(std::weak_ptr<DB> pool) {
  core::MutexLock lock(mu_);
  std::erase_if(members_, [](const std::weak_ptr<DB>& m) { return m.expired(); });
  members_.push_back(std::move(pool));
}

bool ConnectionBudget::tryOpen() {
  int64_t open = open_.load();
  while (open < maxOpen_.load()) {
    if (open_.compare_exchange_weak(open, open + 1)) return true;
  }
  return false;
}

bool ConnectionBudget::evictIdle() {
  if (idle_.load() <= 0) return false;
  std::vector<std::weak_ptr<DB>> members;
  {
    core::MutexLock lock(mu_);
    members = members_;
  }
  // No lock of the budget while a pool closes one of its connections.
  for (const auto& member : members) {
    if (auto pool = member.lock(); pool && pool->closeOldestIdle()) return true;
  }
  return false;
}

void ConnectionBudget::addOpen(int64_t n, int64_t idle) {
  open_.fetch_add(n);
  idle_.fetch_add(idle);
  wake();
}

void ConnectionBudget::closed() {
  open_.fetch_sub(1);
  // Both sequentially consistent: a waiter that registered after this load sees the slot.
  if (hasWaiters()) wake();
}

bool ConnectionBudget::reserveIdle() {
  if (overOpenLimit()) return false;
  if (idle_.fetch_add(1) >= maxIdle_.load()) {
    idle_.fetch_sub(1);
    return false;
  }
  return true;
}

void ConnectionBudget::wake() {
  {
    core::MutexLock lock(mu_);
    generation_.fetch_add(1);
  }
  cv_.notify_all();
}

core::Error ConnectionBudget::Waiter::wait(const core::Context& ctx, uint64_t seen) {
  // The context is not asked under mu_: asking it may cancel it on this thread and run the
  // callback, which takes mu_.
  auto self = budget_.shared_from_this();
  auto done = std::make_shared<bool>(false);  // guarded by mu_
  auto stop = core::AfterFunc(ctx, [self, done] {
    {
      core::MutexLock lock(self->mu_);
      *done = true;
    }
    self->cv_.notify_all();
  });
  {
    core::UniqueLock lock(budget_.mu_);
    budget_.cv_.wait(lock, [&]() ORBIQ_REQUIRES(budget_.mu_) {
      return budget_.generation_.load() != seen || *done;
    });
  }
  stop();
  return ctx.Err();
}

}  // namespace orbiq::sqldb
