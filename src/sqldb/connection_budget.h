// ConnectionBudget: the limits shared by every pool of one data source (its default pool, the
// pools made for connection arguments and those made by reconnects): connections open at once,
// connections kept idle, and how long a connection may live and stay idle. A pool takes a slot
// of its budget before it opens a connection and gives it back once the connection is closed;
// when every slot is taken, a checkout closes an idle connection of another pool of the budget
// or waits for a slot within its context. Safe for concurrent use; the pools call it without
// holding its lock across a database call.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"

namespace orbiq::sqldb {

class DB;

struct PoolLimits {
  int64_t maxOpenConns = 100;  // open at once: in use, idle, or held by a stuck call; at least 1
  int64_t maxIdleConns = 100;  // kept idle; above maxOpenConns counts as maxOpenConns
  core::Duration connMaxLifetime = std::chrono::hours(4);     // from connect; 0: no limit
  core::Duration connMaxIdleTime = std::chrono::minutes(10);  // since return; 0: no limit
};

class ConnectionBudget : public std::enable_shared_from_this<ConnectionBudget> {
 public:
  // Make it with std::make_shared: waits hand a reference of it to their wake-up call.
  explicit ConnectionBudget(PoolLimits limits = {});
  ConnectionBudget(const ConnectionBudget&) = delete;
  ConnectionBudget& operator=(const ConnectionBudget&) = delete;

  // New limits hold from now on: idle connections past a new time limit close at once, and a
  // connection above a lowered count limit closes when it is returned. maxOpenConns below 1
  // counts as 1.
  void SetLimits(const PoolLimits& limits);
  PoolLimits Limits() const;

  // Connections open (or being opened) and idle, over every pool of the budget.
  int64_t OpenCount() const;
  int64_t IdleCount() const;

  // Registers a pool whose idle connections may be closed for a checkout of another pool (the
  // pool does it itself: OpenDB, DB::ShareBudget).
  void Join(std::weak_ptr<DB> pool);

 private:
  friend class DB;

  // Takes a slot when one is free.
  [[nodiscard]] bool tryOpen();
  // Closes one idle connection of some pool of the budget; true when one was closed (its slot is
  // then free).
  [[nodiscard]] bool evictIdle();
  // Counts `n` connections opened elsewhere (a pool joining with what it has open) or lets them
  // go without closing anything (a pool leaving for another budget).
  void addOpen(int64_t n, int64_t idle);
  // A connection was closed: its slot is free (and waiters are woken).
  void closed();
  // Reserves room for one more idle connection; false when the idle limit is reached or the
  // budget is over its open limit (the connection is then closed instead).
  bool reserveIdle();
  // An idle connection left its pool (taken or closed).
  void idleLeft(int64_t n = 1) { idle_.fetch_sub(n); }
  // Checkouts that may wait: registered before their last look for a slot or an idle
  // connection, so that whoever frees one after that look wakes them.
  class Waiter {
   public:
    explicit Waiter(ConnectionBudget& budget) : budget_(budget) { budget_.waiters_.fetch_add(1); }
    ~Waiter() { budget_.waiters_.fetch_sub(1); }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    // Read before each look; wait blocks until it moves on.
    uint64_t generation() const { return budget_.generation_.load(); }
    // Blocks until something was freed since `seen` or ctx is done; then its error.
    core::Error wait(const core::Context& ctx, uint64_t seen);

   private:
    ConnectionBudget& budget_;
  };
  bool hasWaiters() const { return waiters_.load() > 0; }
  // Tells the waiters that a slot or an idle connection may be free.
  void wake();
  bool overOpenLimit() const { return open_.load() > maxOpen_.load(); }

  std::atomic<int64_t> maxOpen_;
  std::atomic<int64_t> maxIdle_;
  std::atomic<int64_t> maxLifetimeNanos_;
  std::atomic<int64_t> maxIdleTimeNanos_;

  std::atomic<int64_t> open_{0};
  std::atomic<int64_t> idle_{0};
  std::atomic<uint64_t> generation_{0};
  std::atomic<int> waiters_{0};

  mutable core::Mutex mu_;
  core::CondVar cv_;  // waits on mu_ for generation_ to move
  std::vector<std::weak_ptr<DB>> members_ ORBIQ_GUARDED_BY(mu_);
};

}  // namespace orbiq::sqldb
