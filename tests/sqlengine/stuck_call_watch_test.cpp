/*
 * Checks when a blocked database call is given up, using a clock moved by hand. One thread makes
 * the call between BeginCall and EndCall while another sits in Wait; the test thread cancels the
 * context, advances the clock and finally lets the call return. A call kept within its grace ends
 * the wait with nothing abandoned. One stuck for the whole grace is abandoned and counts in
 * StuckCalls until EndCall runs on its own thread.
 */
#include "sqlengine/stuck_call_watch.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace orbiq::sqlengine {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when told. The watch waits on it in short real slices, so a move is
// seen at once without a wake-up of its own.
class FakeClock : public WatchClock {
 public:
  core::Clock::time_point Now() const override {
    return core::Clock::time_point(core::Duration(now_.load()));
  }
  void WaitUntil(core::CondVar& cv, core::UniqueLock& lock,
                 core::Clock::time_point) const override {
    // The deadline is ignored because it is in the fake clock's time, which real waiting would
    // never reach.
    cv.wait_for(lock, 1ms);
  }
  void Advance(core::Duration d) { now_.fetch_add(d.count()); }

 private:
  // Atomic because the test thread moves it while the watch's threads read it.
  std::atomic<int64_t> now_{int64_t{1} << 40};
};

// A watch with one lane whose driver call blocks, deaf to its context, until released; the
// waiter runs on a thread of its own.
struct WatchedCall {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<StuckCalls> stuck = std::make_shared<StuckCalls>(1);
  std::shared_ptr<StuckCallWatch> watch =
      std::make_shared<StuckCallWatch>(StuckCallWatch::Options{stuck, 2s, clock});
  StuckCallWatch::Lane* lane = nullptr;
  bool returned = false;  // under watch->mu
  std::promise<void> release;
  std::promise<std::shared_ptr<sqldb::Abandonment>> entered;
  // Futures from std::async wait for their threads when destroyed. Being declared last, these two
  // go first, while the watch and the promises still exist; release must be set by then or the
  // call's thread never ends.
  std::future<bool> kept;  // what EndCall said
  std::future<size_t> abandoned;

  explicit WatchedCall(const core::Context& ctx) {
    {
      core::MutexLock lock(watch->mu);
      lane = &watch->AddLane();
    }
    kept = std::async(std::launch::async, [this, ctx] {
      auto call = watch->BeginCall(*lane, ctx);
      // Set only after BeginCall, so whoever gets this value knows that the call is under way.
      entered.set_value(sqldb::AbandonmentOf(call->ctx));
      release.get_future().wait();
      const bool kept = watch->EndCall(*call);
      // An abandoned call leaves returned false; the waiter has then been let go by the
      // abandonment and not by the predicate.
      if (kept) {
        core::MutexLock lock(watch->mu);
        returned = true;
      }
      // Wakes the waiter to test returned again, after the lock that guarded the change is
      // released.
      watch->Notify();
      return kept;
    });
    abandoned = std::async(std::launch::async, [this] {
      core::UniqueLock lock(watch->mu);
      return watch->Wait(lock, [this]() ORBIQ_REQUIRES(watch->mu) { return returned; }).size();
    });
  }
  // Gives the waiter 20 ms of real time, many of the clock's 1 ms slices, to notice a change
  // before it counts as still waiting.
  bool waiterDone() { return abandoned.wait_for(20ms) == std::future_status::ready; }
};

TEST(StuckCallWatchConcurrency, CallThatReturnsWithinTheGraceIsKept) {
  struct Case {
    std::string name;
    bool cancelFirst;
    core::Duration advance;  // clock moved after the cancel
  };
  const std::vector<Case> cases = {
      {"context never done", false, 1h},
      {"returns just before the grace ends", true, 2s - 1ns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    WatchedCall w(ctx);
    // Blocks until the call has begun, so the cancel and the clock move fall within it.
    auto abandonment = w.entered.get_future().get();
    if (c.cancelFirst) cancel();
    w.clock->Advance(c.advance);
    EXPECT_FALSE(w.waiterDone());
    w.release.set_value();
    EXPECT_TRUE(w.kept.get());
    EXPECT_EQ(w.abandoned.get(), 0u);
    EXPECT_FALSE(abandonment->Raised());
    EXPECT_EQ(w.stuck->Count(), 0);
    cancel();
  }
}

TEST(StuckCallWatchConcurrency, CallStuckForTheGraceIsAbandonedAndCountsUntilItReturns) {
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  WatchedCall w(ctx);
  auto abandonment = w.entered.get_future().get();
  w.clock->Advance(1h);
  EXPECT_FALSE(w.waiterDone()) << "the grace counts from the context's end";
  cancel();
  // One millisecond short of the 2 s grace the call is still waited for; the next one makes
  // exactly 2 s, which is enough to abandon it.
  w.clock->Advance(2s - 1ms);
  EXPECT_FALSE(w.waiterDone());
  w.clock->Advance(1ms);
  ASSERT_EQ(w.abandoned.get(), 1u);
  EXPECT_TRUE(abandonment->Raised()) << "its pool operation closes the connection";
  // The limit given to StuckCalls is 1, so this single stuck call already uses up the room.
  EXPECT_EQ(w.stuck->Count(), 1);
  EXPECT_EQ(w.stuck->CheckRoom(), ErrorStuckCalls);
  EXPECT_EQ(w.stuck->CheckRoom().message(),
            "too many database calls of this data source are stuck past their deadline");
  {
    core::MutexLock lock(w.watch->mu);
    EXPECT_TRUE(w.watch->Abandoned(*w.lane));
  }
  // The context passed here is live, so the refusal comes from the lane's state.
  EXPECT_FALSE(w.watch->BeginCall(*w.lane, core::Context::Background()))
      << "an abandoned lane starts nothing more";

  w.release.set_value();
  // Getting this result waits for EndCall, so the count read next is already lowered.
  EXPECT_FALSE(w.kept.get()) << "its result is dropped on its own thread";
  EXPECT_EQ(w.stuck->Count(), 0);
  EXPECT_FALSE(w.stuck->CheckRoom());
}

TEST(StuckCallWatchConcurrency, ContextDoneBeforeTheCallBegins) {
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  cancel();
  WatchedCall w(ctx);
  (void)w.entered.get_future().get();
  // The call begins although its context is done, and still gets its full grace before it is
  // abandoned.
  w.clock->Advance(2s);
  EXPECT_EQ(w.abandoned.get(), 1u);
  w.release.set_value();
  EXPECT_FALSE(w.kept.get());
}

TEST(StuckCallWatchTest, GraceFollowsAShortTimeout) {
  // The grace is the timeout held between 1 s and 2 s: 1500ms stays, 100ms is raised to 1s, 30s is
  // cut to 2s. A timeout of zero gives 2s.
  const std::vector<std::pair<core::Duration, core::Duration>> cases = {
      {0s, 2s}, {30s, 2s}, {2s, 2s}, {1500ms, 1500ms}, {1s, 1s}, {100ms, 1s}};
  for (const auto& [timeout, grace] : cases) {
    EXPECT_EQ(StuckCallGrace(timeout), grace) << timeout.count();
  }
}

}  // namespace
}  // namespace orbiq::sqlengine
