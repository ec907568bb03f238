// StuckCallWatch: lets a caller that waits for work on other threads (a data request's
// coordinator, a health check) answer on time when a driver call of that work does not return
// after its context is done (a database whose network froze mid-statement: the ODBC cancel
// cannot reach a driver blocked in a read). The work runs on lanes, one driver call at a time
// each; once a call's context has been done for the grace period, the waiter abandons its lane
// and answers without it. The abandoned call's pool operation closes its connection when the call
// finally returns (sqldb::Abandonment), the lane's work drops its result there and ends, and the
// call counts as stuck for its data source (StuckCalls) until then. Time comes from a WatchClock,
// so tests move it by hand.
//
// Threads: `mu` guards the watch and whatever its users keep beside it (their results), so the
// waiter has one lock and one wake-up for both. Made with std::make_shared.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"
#include "sqldb/abandonment.h"

namespace orbiq::sqlengine {

// How long a call may take to return after its context is done: 2 s, or the time-out itself
// when that is shorter (a 1 s query time-out is answered by 2 s, not 3 s), but never less than
// 1 s: a driver may take that long to act on a cancel and close its statement (psqlODBC returned
// half a second after a 500 ms deadline while reading a cursor).
inline constexpr core::Duration kStuckCallGrace = std::chrono::seconds(2);
inline constexpr core::Duration kShortestStuckCallGrace = std::chrono::seconds(1);
core::Duration StuckCallGrace(core::Duration timeout);

// Where the watch reads the time.
class WatchClock {
 public:
  virtual ~WatchClock() = default;
  virtual core::Clock::time_point Now() const = 0;
  // Waits on cv (its lock held) until `until` on this clock, a notify, or a spurious wake-up.
  virtual void WaitUntil(core::CondVar& cv, core::UniqueLock& lock,
                         core::Clock::time_point until) const = 0;
};
// The steady clock.
const std::shared_ptr<const WatchClock>& SteadyWatchClock();

// "too many database calls of this data source are stuck past their deadline"
extern const core::Error ErrorStuckCalls;

// The abandoned calls of one data source that have not returned yet. Each holds a thread and a
// connection, so new work fails at once (CheckRoom) while as many are stuck as the data source
// may run at once. Thread-safe.
class StuckCalls {
 public:
  explicit StuckCalls(int64_t limit);
  void SetLimit(int64_t limit);  // at least 1
  core::Error CheckRoom() const;
  int64_t Count() const { return count_.load(); }

 private:
  friend class StuckCallWatch;
  // From now on the process must not run its destructors at exit under the stuck call.
  void abandoned();
  void returned() { count_.fetch_sub(1); }

  std::atomic<int64_t> limit_;
  std::atomic<int64_t> count_{0};
};

class StuckCallWatch : public std::enable_shared_from_this<StuckCallWatch> {
 public:
  struct Options {
    std::shared_ptr<StuckCalls> stuck;  // required
    core::Duration grace = kStuckCallGrace;
    std::shared_ptr<const WatchClock> clock = SteadyWatchClock();
  };
  explicit StuckCallWatch(Options options);

  core::Mutex mu;

  // One thread of work the waiter depends on. Its fields are the watch's, under mu.
  class Lane {
   private:
    friend class StuckCallWatch;
    uint64_t call = 0;    // numbers the lane's calls, so a late context callback is told apart
    bool inCall = false;  // a driver call is running
    std::optional<core::Clock::time_point> doneSince;  // that call's context is done
    std::shared_ptr<sqldb::Abandonment> abandonment;   // of that call
    bool abandoned = false;                            // final
  };
  // A driver call of a lane; `ctx` carries its abandonment into the pool operation.
  struct Call {
    core::Context ctx;
    Lane* lane = nullptr;
    uint64_t number = 0;
    std::function<bool()> stopWatching;
  };

  // Lanes stay valid as long as the watch.
  Lane& AddLane() ORBIQ_REQUIRES(mu);
  bool Abandoned(const Lane& lane) const ORBIQ_REQUIRES(mu) { return lane.abandoned; }

  // On the lane's thread: a driver call under ctx begins; nothing when the lane was abandoned
  // already (its work then stops).
  std::optional<Call> BeginCall(Lane& lane, const core::Context& ctx) ORBIQ_EXCLUDES(mu);
  // The call returned; false when its lane was abandoned meanwhile (the result is then dropped
  // on this thread, and the work stops).
  bool EndCall(Call& call) ORBIQ_EXCLUDES(mu);

  // For the waiter: blocks until done() holds (read under mu), or until calls have been done for
  // the grace period without returning; those lanes are abandoned and returned.
  std::vector<Lane*> Wait(core::UniqueLock& lock, const std::function<bool()>& done)
      ORBIQ_REQUIRES(mu);
  // Wakes the waiter after a change that done() reads; call it after letting mu go.
  void Notify() { cv_.notify_all(); }

 private:
  void contextDone(Lane* lane, uint64_t number) ORBIQ_EXCLUDES(mu);

  const Options options_;
  core::CondVar cv_;
  std::list<Lane> lanes_ ORBIQ_GUARDED_BY(mu);  // stable addresses
};

}  // namespace orbiq::sqlengine
