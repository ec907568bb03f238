// IdleJanitor: one thread for the whole process that closes idle pool connections once they have
// been idle too long or lived too long, so that they go even when no checkout or return comes
// to notice it (a pool expires them lazily on those too). A pool schedules a visit for the
// earliest moment one of its idle connections expires; the janitor holds pools weakly and calls
// them without holding its own lock. Started on first use, never stopped (it only waits when
// nothing is due). Safe for concurrent use.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "core/context.h"
#include "core/mutex.h"

namespace orbiq::sqldb {

class DB;

class IdleJanitor {
 public:
  static IdleJanitor& Shared();

  // Visits `pool` at `at` (DB::expireIdle). A pool may be scheduled more than once; a visit when
  // nothing is due only schedules the next one.
  void Schedule(std::weak_ptr<DB> pool, core::Clock::time_point at);

 private:
  IdleJanitor() = default;
  void run();

  core::Mutex mu_;
  core::CondVar cv_;
  std::multimap<core::Clock::time_point, std::weak_ptr<DB>> due_ ORBIQ_GUARDED_BY(mu_);
  bool started_ ORBIQ_GUARDED_BY(mu_) = false;
};

}  // namespace orbiq::sqldb
