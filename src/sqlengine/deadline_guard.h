// DeadlineGuard: runs a driver call on another thread (one of the instance's CallThreads) and
// waits for it only as long as its context allows plus a grace period, so that a call whose driver
// does not return after the cancel (a database whose network froze mid-statement: the ODBC cancel
// cannot reach a driver blocked in a read) cannot hold up the answer. A call still running at the
// end of the grace period is abandoned: the caller answers without it, the call's pool operation
// closes its connection when it finally returns (sqldb::Abandonment), and its result is dropped
// there, on its own thread. An abandoned call keeps its connection's slot of the pool budget until
// it returns, so calls that hang again and again cannot open connections without bound; once as
// many are stuck as the data source may open connections, new calls fail at once instead of
// starting more threads (CheckRoom). One guard per data source instance; safe for concurrent use.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"
#include "core/process_exit.h"
#include "sqldb/abandonment.h"
#include "sqlengine/call_threads.h"

namespace orbiq::sqlengine {

// How long a call may take to return after its context is done before it is abandoned.
inline constexpr core::Duration kStuckCallGrace = std::chrono::seconds(2);

// "too many database calls of this data source are stuck past their deadline"
extern const core::Error ErrorStuckCalls;

class DeadlineGuard {
 public:
  // Calls run on `threads`.
  DeadlineGuard(int64_t maxStuck, std::shared_ptr<CallThreads> threads,
                core::Duration grace = kStuckCallGrace);

  // ErrorStuckCalls when the abandoned calls that have not returned yet reach the limit.
  core::Error CheckRoom() const;
  // Abandoned calls that have not returned yet.
  int64_t Stuck() const { return stuck_->load(); }
  // For callers that watch calls of their own (query runners): a call was abandoned (the
  // process then must not run its destructors at exit under it), an abandoned call returned.
  void NoteAbandoned() {
    stuck_->fetch_add(1);
    core::MarkWorkLeftRunning();
  }
  void NoteReturned() { stuck_->fetch_sub(1); }

  // Runs call(ctx') on another thread, where ctx' is ctx carrying the call's abandonment, and
  // returns its result; nothing when the call was abandoned. When no thread can be had the call
  // runs on this thread.
  template <class T>
  std::optional<T> Run(const core::Context& ctx, std::function<T(const core::Context&)> call);

 private:
  // What the waiting caller and the call's thread share.
  template <class T>
  struct Shared {
    core::Mutex mu;
    core::CondVar cv;
    std::optional<T> result ORBIQ_GUARDED_BY(mu);
    bool abandoned ORBIQ_GUARDED_BY(mu) = false;
    std::optional<core::Clock::time_point> doneSince ORBIQ_GUARDED_BY(mu);  // the context is done
  };

  const int64_t maxStuck_;
  const std::shared_ptr<CallThreads> threads_;
  const core::Duration grace_;
  // Shared with abandoned calls, which count themselves out when they return.
  const std::shared_ptr<std::atomic<int64_t>> stuck_ = std::make_shared<std::atomic<int64_t>>(0);
};

template <class T>
std::optional<T> DeadlineGuard::Run(const core::Context& ctx,
                                    std::function<T(const core::Context&)> call) {
  auto abandonment = std::make_shared<sqldb::Abandonment>();
  const core::Context guarded = sqldb::WithAbandonment(ctx, abandonment);
  auto shared = std::make_shared<Shared<T>>();
  auto work = std::make_shared<std::function<T(const core::Context&)>>(std::move(call));
  const bool posted = threads_->Post([shared, work, guarded, stuck = stuck_] {
    T result = (*work)(guarded);
    core::UniqueLock lock(shared->mu);
    if (shared->abandoned) {
      lock.unlock();
      stuck->fetch_sub(1);
      return;  // the result goes here, on this thread
    }
    shared->result = std::move(result);
    lock.unlock();
    shared->cv.notify_all();
  });
  if (!posted) return (*work)(guarded);

  auto stopWatch = core::AfterFunc(ctx, [shared] {
    core::MutexLock lock(shared->mu);
    shared->doneSince = core::Clock::now();
    shared->cv.notify_all();
  });
  core::UniqueLock lock(shared->mu);
  while (!shared->result) {
    if (!shared->doneSince) {
      shared->cv.wait(lock);
      continue;
    }
    const auto giveUp = *shared->doneSince + grace_;
    if (core::Clock::now() >= giveUp) break;
    shared->cv.wait_until(lock, giveUp);
  }
  if (shared->result) {
    std::optional<T> result = std::move(shared->result);
    lock.unlock();
    stopWatch();
    return result;
  }
  shared->abandoned = true;
  NoteAbandoned();
  abandonment->Raise();
  lock.unlock();
  stopWatch();
  return std::nullopt;
}

}  // namespace orbiq::sqlengine
