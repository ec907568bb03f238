/*
 * Checks the cancellation tree: contexts derived from a parent by WithCancel, WithDeadline,
 * WithTimeout or WithValue, the errors they report, and the callbacks that AfterFunc ties to them.
 * Cancellation and deadlines flow from parent to descendants, and the first error a context gets
 * is the one it keeps. A deadline can take effect in two ways, through a timer thread or through a
 * query made after it has passed, and separate tests cover each. The last two tests look at what
 * dropped contexts retain and at many threads racing on one root.
 */
#include "core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace orbiq::core {
namespace {

using namespace std::chrono_literals;

// kUser and kTenant share a value type, so a lookup that went by type alone would mix them up.
inline const ContextKey<std::string> kUser;
inline const ContextKey<std::string> kTenant;
inline const ContextKey<int> kCount;

TEST(ContextTest, BackgroundIsNeverDone) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Deadline().has_value());
  // WaitFor returns whether the context is done, so false means that the wait itself ran out.
  EXPECT_FALSE(bg.WaitFor(1ms));
  EXPECT_EQ(bg.Value(kUser), nullptr);
  Context defaulted;
  EXPECT_FALSE(defaulted.Err());
}

TEST(ContextTest, CancelPropagatesDownOnly) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  // The value layer between parent and child shows that cancellation passes through contexts that
  // cannot be cancelled themselves.
  auto [child, cancelChild] = WithCancel(WithValue(parent, kCount, 1));
  auto [grandchild, cancelGrandchild] = WithCancel(child);
  auto [sibling, cancelSibling] = WithCancel(parent);

  cancelChild();
  EXPECT_EQ(child.Err(), ErrorCanceled);
  EXPECT_EQ(grandchild.Err(), ErrorCanceled);
  EXPECT_FALSE(parent.Err());
  EXPECT_FALSE(sibling.Err());

  cancelParent();
  cancelParent();  // idempotent
  EXPECT_EQ(parent.Err(), ErrorCanceled);
  EXPECT_EQ(sibling.Err(), ErrorCanceled);
  EXPECT_TRUE(sibling.WaitFor(0ms));
  // Cancelling a context that its parent has already ended must be harmless and leave its error as
  // it was.
  cancelSibling();
  cancelGrandchild();
  EXPECT_EQ(sibling.Err(), ErrorCanceled);

  auto [late, cancelLate] = WithCancel(parent);  // a done parent makes a done child
  EXPECT_EQ(late.Err(), ErrorCanceled);
  cancelLate();
}

TEST(ContextTest, DeadlineIsEarlierOfParentAndChild) {
  auto now = Clock::now();
  auto [parent, cancelParent] = WithDeadline(Context::Background(), now + 10s);
  ScopedCancel scoped(cancelParent);

  // A child can shorten its parent's deadline but not extend it: 60s under a parent of 10s becomes
  // 10s, while 5s stays 5s. A plain cancellable child inherits the 10s, here through a value
  // layer.
  auto [later, cancelLater] = WithDeadline(parent, now + 60s);
  auto [earlier, cancelEarlier] = WithDeadline(parent, now + 5s);
  auto [plain, cancelPlain] = WithCancel(WithValue(parent, kCount, 2));
  EXPECT_EQ(*parent.Deadline(), now + 10s);
  EXPECT_EQ(*later.Deadline(), now + 10s);
  EXPECT_EQ(*earlier.Deadline(), now + 5s);
  EXPECT_EQ(*plain.Deadline(), now + 10s);

  cancelEarlier();
  EXPECT_EQ(earlier.Err(), ErrorCanceled);  // cancelled before its deadline: not a time-out
  EXPECT_FALSE(parent.Err());
  cancelParent();
  // The parent was cancelled ahead of its deadline, so the child reports the parent's error and
  // not a time-out.
  EXPECT_EQ(later.Err(), ErrorCanceled);
  cancelLater();
  cancelPlain();
}

TEST(ContextTest, DeadlineFiresAndWakesWaiters) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
  ScopedCancel scoped(cancel);
  auto [child, cancelChild] = WithCancel(ctx);
  ScopedCancel scopedChild(cancelChild);

  std::atomic<bool> woke{false};
  // The init capture makes child an ordinary reference, because lambdas cannot capture structured
  // bindings before C++20.
  std::thread waiter([&, &child = child] {
    child.Wait();
    woke = true;
  });
  EXPECT_TRUE(ctx.WaitFor(5s));
  // Joining first guarantees that the store to woke has happened before it is read.
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(ctx.Err(), ErrorDeadlineExceeded);
  EXPECT_EQ(child.Err(), ErrorDeadlineExceeded);
  EXPECT_TRUE(IsDeadlineExceeded(child.Err()));
  cancel();
  EXPECT_EQ(ctx.Err(), ErrorDeadlineExceeded);  // the first error stays
}

TEST(ContextTest, TimerThreadCancelsWithoutAnyoneAsking) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  ScopedCancel scoped(cancel);
  std::atomic<int> calls{0};
  auto stop = AfterFunc(ctx, [&] { ++calls; });
  // Polls the counter and leaves ctx alone, because a query on ctx could itself notice the passed
  // deadline and hide a timer that does not fire. The loop gives up after 500 sleeps of 10ms,
  // about five seconds.
  for (int i = 0; i < 500 && calls.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(calls.load(), 1);
  // False tells the caller that there was nothing left to stop, as the callback has already run.
  EXPECT_FALSE(stop());
}

TEST(ContextTest, PassedDeadlineIsReportedAtOnce) {
  auto [past, cancel] = WithDeadline(Context::Background(), Clock::now() - 1s);
  EXPECT_EQ(past.Err(), ErrorDeadlineExceeded);
  cancel();

  auto [soon, cancelSoon] = WithTimeout(Context::Background(), 1ms);
  auto [child, cancelChild] = WithCancel(soon);
  // The child is asked before soon, so its answer cannot stem from an earlier query that had
  // already marked the parent as done.
  std::this_thread::sleep_until(*soon.Deadline());
  EXPECT_EQ(child.Err(), ErrorDeadlineExceeded);  // no waiting for the timer thread
  EXPECT_EQ(soon.Err(), ErrorDeadlineExceeded);
  cancelChild();
  cancelSoon();

  // A zero timeout is due at creation, so even a wait of zero length finds the context done.
  auto [zero, cancelZero] = WithTimeout(Context::Background(), 0ns);
  EXPECT_TRUE(zero.WaitFor(0ns));
  cancelZero();
}

TEST(ContextTest, WaitForTimesOut) {
  // The hour keeps the context's own deadline far away, so the false below can come only from the
  // 20ms limit of the wait.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1h);
  ScopedCancel scoped(cancel);
  auto start = Clock::now();
  EXPECT_FALSE(ctx.WaitFor(20ms));
  EXPECT_GE(Clock::now() - start, 20ms);
  EXPECT_FALSE(ctx.Err());
}

TEST(ContextTest, ValuesByTypedKey) {
  Context base = WithValue(Context::Background(), kUser, std::string("admin"));
  // A lookup takes the nearest layer that has the key: shadow and everything under it see
  // "viewer", while base still sees "admin". Deriving a context does not change its parent.
  Context shadow = WithValue(base, kUser, std::string("viewer"));
  auto [cancellable, cancel] = WithCancel(WithValue(shadow, kCount, 7));
  ScopedCancel scoped(cancel);

  ASSERT_NE(base.Value(kUser), nullptr);
  EXPECT_EQ(*base.Value(kUser), "admin");
  EXPECT_EQ(*shadow.Value(kUser), "viewer");
  EXPECT_EQ(*cancellable.Value(kUser), "viewer");
  EXPECT_EQ(*cancellable.Value(kCount), 7);
  EXPECT_EQ(cancellable.Value(kTenant), nullptr);  // same type, different key
  EXPECT_EQ(base.Value(kCount), nullptr);

  // Values under a cancellable context follow its cancellation.
  Context valued = WithValue(cancellable, kTenant, std::string("t1"));
  cancel();
  EXPECT_EQ(valued.Err(), ErrorCanceled);
  EXPECT_EQ(*valued.Value(kTenant), "t1");
}

TEST(ContextTest, AfterFuncRunsOnceOrIsStopped) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Plain ints read straight after cancel rely on the callbacks having run by the time cancel
  // returns.
  int ran = 0;
  int stoppedRan = 0;
  auto stopRan = AfterFunc(ctx, [&] { ++ran; });
  auto stopEarly = AfterFunc(ctx, [&] { ++stoppedRan; });
  // True means that this call prevented the callback. A second stop has nothing left to prevent
  // and returns false.
  EXPECT_TRUE(stopEarly());
  EXPECT_FALSE(stopEarly());
  cancel();
  cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(stoppedRan, 0);
  EXPECT_FALSE(stopRan());

  int immediate = 0;
  auto stopImmediate = AfterFunc(ctx, [&] { ++immediate; });  // already done: runs now
  EXPECT_EQ(immediate, 1);
  EXPECT_FALSE(stopImmediate());

  // The background context does not finish, so this callback stays pending until it is stopped and
  // immediate remains 1.
  auto stopBackground = AfterFunc(Context::Background(), [&] { ++immediate; });
  EXPECT_TRUE(stopBackground());
  EXPECT_FALSE(stopBackground());
  EXPECT_EQ(immediate, 1);
}

TEST(ContextTest, DroppedContextsLeaveNothingBehind) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  // After the block, a callback that was still registered would be the last owner of the int. An
  // expired probe therefore proves that the callback object was destroyed and not merely skipped.
  std::weak_ptr<int> probe;
  {
    auto shared = std::make_shared<int>(1);
    probe = shared;
    auto [child, cancelChild] = WithTimeout(parent, 1h);
    AfterFunc(child, [shared] {});
    cancelChild();  // drops the callback and the timer entry
  }
  EXPECT_TRUE(probe.expired());
  // These children go out of scope with an hour left on their timers, so cancelling the parent
  // afterwards has to cope with a thousand children that are gone.
  for (int i = 0; i < 1000; ++i) {
    auto [child, cancelChild] = WithTimeout(parent, 1h);  // never cancelled, only dropped
  }
  cancelParent();
}

TEST(ContextTest, ConcurrentCreateCancelWait) {
  auto [root, cancelRoot] = WithCancel(Context::Background());
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::atomic<int> callbacks{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t, &root = root] {
      for (int i = 0; i < kRounds; ++i) {
        // Every third round uses a timeout from 0 to 49 microseconds: round 0 is due at once,
        // round 48 gets 48 and round 51 gets 1. Deadlines thus race with the explicit cancels and
        // with the root.
        auto [ctx, cancel] =
            (i % 3 == 0) ? WithTimeout(root, std::chrono::microseconds(i % 50)) : WithCancel(root);
        auto [child, cancelChild] = WithCancel(WithValue(ctx, kCount, i));
        auto stop = AfterFunc(child, [&] { ++callbacks; });
        // On even threads this cancel races with the one below on the same context. On odd threads
        // the extra thread does nothing.
        std::thread canceller([cancel = cancel, t] {
          if (t % 2 == 0) cancel();
        });
        child.WaitFor(std::chrono::microseconds(100));
        cancel();
        EXPECT_TRUE(child.WaitFor(5s));
        EXPECT_TRUE(child.Err() == ErrorCanceled || child.Err() == ErrorDeadlineExceeded);
        stop();
        canceller.join();
        cancelChild();
      }
    });
  }
  std::thread rootCanceller([&, &cancelRoot = cancelRoot] {
    std::this_thread::sleep_for(5ms);
    // Children made from now on are done at once; the loop above still completes.
    cancelRoot();
  });
  for (auto& th : threads) th.join();
  rootCanceller.join();
  // Every child was done before its stop, so every callback runs exactly once; the last ones may
  // still be running on the timer thread.
  for (int i = 0; i < 500 && callbacks.load() < kThreads * kRounds; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // 8 threads of 300 rounds register one callback each, so exactly 2400 calls are expected. Fewer
  // means a lost callback and more means one that ran twice.
  EXPECT_EQ(callbacks.load(), kThreads * kRounds);
  EXPECT_EQ(root.Err(), ErrorCanceled);
}

}  // namespace
}  // namespace orbiq::core
