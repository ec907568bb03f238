#include "odbc/cancel_watch.h"

#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orbiq::odbc {

namespace {

// Between repeated cancels: soon at first, then less often, so that a driver whose cancel is a
// new connection to the server (psqlODBC) is not flooded.
constexpr std::chrono::milliseconds kFirstRepeat{10};
constexpr std::chrono::milliseconds kLongestRepeat{1000};

}  // namespace

struct CancelWatch::State {
  enum class Phase { Armed, Cancelling, Disarmed };
  std::mutex mu;
  std::condition_variable cv;
  Phase phase = Phase::Armed;  // guarded by mu
  bool fired = false;          // guarded by mu
  bool disarming = false;      // guarded by mu; the owner is done with the statement
  SQLHSTMT stmt;

  // The context may end after the statement was checked and before the driver has begun it; a
  // cancel then finds nothing running and is ignored. So it is sent again until the owner is done
  // with the statement: once the statement runs, the next one stops it.
  void cancel() {
    std::unique_lock lock(mu);
    if (phase != Phase::Armed) return;
    phase = Phase::Cancelling;
    fired = true;
    for (auto pause = kFirstRepeat; !disarming; pause = std::min(pause * 2, kLongestRepeat)) {
      lock.unlock();
      SQLCancel(stmt);
      lock.lock();
      cv.wait_for(lock, pause, [this] { return disarming; });
    }
    phase = Phase::Disarmed;
    cv.notify_all();
  }
};

CancelWatch::CancelWatch(const core::Context& ctx, SQLHSTMT stmt)
    : state_(std::make_shared<State>()) {
  state_->stmt = stmt;
  std::weak_ptr<State> weak = state_;
  stop_ = core::AfterFunc(ctx, [weak] {
    if (auto state = weak.lock()) std::thread([state] { state->cancel(); }).detach();
  });
}

CancelWatch::~CancelWatch() {
  stop_();
  std::unique_lock lock(state_->mu);
  state_->disarming = true;
  state_->cv.notify_all();
  state_->cv.wait(lock, [this] { return state_->phase != State::Phase::Cancelling; });
  state_->phase = State::Phase::Disarmed;
}

bool CancelWatch::Fired() const {
  std::lock_guard lock(state_->mu);
  return state_->fired;
}

}  // namespace orbiq::odbc
