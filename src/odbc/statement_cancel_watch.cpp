#include "odbc/statement_cancel_watch.h"

#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/mutex.h"

namespace orbiq::odbc {

namespace {

// Between repeated cancels of one call: soon at first, then less often, so that a driver whose
// cancel is a new connection to the server (psqlODBC, MariaDB) does not flood it.
constexpr std::chrono::milliseconds kFirstRepeat{10};
constexpr std::chrono::milliseconds kLongestRepeat{1000};

}  // namespace

struct StatementCancelWatch::State {
  core::Mutex mu;
  core::CondVar cv;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  bool inside ORBIQ_GUARDED_BY(mu) = false;   // the owner is in a blocking call
  uint64_t calls ORBIQ_GUARDED_BY(mu) = 0;    // blocking calls the owner has entered
  bool running ORBIQ_GUARDED_BY(mu) = false;  // the cancel thread has started
  bool fired ORBIQ_GUARDED_BY(mu) = false;
  bool disarmed ORBIQ_GUARDED_BY(mu) = false;  // the owner is done with the statement

  // SQLCancel alone, under a frame that ThreadSanitizer's stacks name: the suppressions name it
  // for the driver manager's share of a cancel, which no caller can order (see tests/tsan.supp).
  // A stack shows the caller of the innermost instrumented function, hence the two levels; none
  // is inlined or left by a tail call.
  [[gnu::noinline]] static void sqlCancel(SQLHSTMT stmt) {
    SQLCancel(stmt);
    asm volatile("" ::: "memory");
  }
  [[gnu::noinline]] static void sendCancel(SQLHSTMT stmt) {
    sqlCancel(stmt);
    asm volatile("" ::: "memory");
  }

  // The cancel thread, from the moment the context is done until the watch ends: sends SQLCancel
  // whenever the owner is inside a blocking call, at once for each new call and again while the
  // call goes on. Holds mu while it sends.
  void cancel() {
    core::UniqueLock lock(mu);
    running = true;
    uint64_t sentFor = 0;  // the call the last cancel was sent in (calls count from 1)
    auto pause = kFirstRepeat;
    while (!disarmed) {
      if (!inside) {
        cv.wait(lock, [this]() ORBIQ_REQUIRES(mu) { return disarmed || inside; });
        continue;
      }
      if (calls != sentFor) {
        sentFor = calls;
        pause = kFirstRepeat;
      }
      sendCancel(stmt);
      fired = true;
      const bool moved = cv.wait_for(lock, pause, [this, sentFor]() ORBIQ_REQUIRES(mu) {
        return disarmed || !inside || calls != sentFor;
      });
      if (!moved) pause = std::min(pause * 2, kLongestRepeat);
    }
  }
};

StatementCancelWatch::StatementCancelWatch(const core::Context& ctx, SQLHSTMT stmt)
    : state_(std::make_shared<State>()) {
  state_->stmt = stmt;
  std::weak_ptr<State> weak = state_;
  stop_ = core::AfterFunc(ctx, [weak] {
    if (auto state = weak.lock()) std::thread([state] { state->cancel(); }).detach();
  });
}

StatementCancelWatch::~StatementCancelWatch() {
  stop_();
  // The cancel thread sends only while it holds the mutex: once this holds it, no cancel is in
  // progress, and none follows.
  core::MutexLock lock(state_->mu);
  state_->disarmed = true;
  if (state_->running) state_->cv.notify_all();
}

void StatementCancelWatch::enter() {
  core::MutexLock lock(state_->mu);
  state_->inside = true;
  ++state_->calls;
  if (state_->running) state_->cv.notify_all();
}

void StatementCancelWatch::leave() {
  // Waits for a cancel in progress: it must be over before the owner's next call on the
  // statement.
  core::MutexLock lock(state_->mu);
  state_->inside = false;
}

bool StatementCancelWatch::Fired() const {
  core::MutexLock lock(state_->mu);
  return state_->fired;
}

}  // namespace orbiq::odbc
