#include "odbc/cancel_watch.h"

#include <sqlext.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace orbiq::odbc {

struct CancelWatch::State {
  enum class Phase { Armed, Cancelling, Finished, Disarmed };
  std::mutex mu;
  std::condition_variable cv;
  Phase phase = Phase::Armed;  // guarded by mu
  bool fired = false;          // guarded by mu
  SQLHSTMT stmt;

  void cancel() {
    {
      std::lock_guard lock(mu);
      if (phase != Phase::Armed) return;
      phase = Phase::Cancelling;
      fired = true;
    }
    SQLCancel(stmt);
    {
      std::lock_guard lock(mu);
      phase = Phase::Finished;
    }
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
  state_->cv.wait(lock, [this] { return state_->phase != State::Phase::Cancelling; });
  state_->phase = State::Phase::Disarmed;
}

bool CancelWatch::Fired() const {
  std::lock_guard lock(state_->mu);
  return state_->fired;
}

}  // namespace orbiq::odbc
