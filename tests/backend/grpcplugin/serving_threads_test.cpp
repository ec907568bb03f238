// The serving threads over a queue of numbered events in memory: calls that block, threads that
// end once idle, and the hook after a burst. No libgrpc, so ThreadSanitizer checks them.
#include "backend/grpcplugin/serving_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "support/eventually.h"

namespace orbiq::backend::grpcplugin {
namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;

class FakeQueue {
 public:
  ServingThreads::Poll Next(std::chrono::system_clock::time_point deadline, void** tag, bool* ok) {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, deadline, [&] { return !events_.empty() || shutdown_; });
    if (!events_.empty()) {
      *tag = reinterpret_cast<void*>(events_.front());
      *ok = true;
      events_.pop_front();
      return ServingThreads::Poll::Event;
    }
    return shutdown_ ? ServingThreads::Poll::Shutdown : ServingThreads::Poll::Timeout;
  }
  void Push(intptr_t event) {
    std::lock_guard lock(mu_);
    events_.push_back(event);
    cv_.notify_one();
  }
  void Shutdown() {
    std::lock_guard lock(mu_);
    shutdown_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<intptr_t> events_;
  bool shutdown_ = false;
};

// Events 1..N: each one's handler blocks until the next one has been handled, so all N block at
// once and the last releases them. With one thread to start with, every blocking handler must
// have made sure that another thread reads the queue; afterwards the threads end again.
TEST(ServingThreadsConcurrencyTest, BlockingHandlersNeverLeaveTheQueueUnread) {
  constexpr int kChain = 24;
  FakeQueue queue;
  std::mutex mu;
  std::condition_variable cv;
  int handled = 0;  // the highest event handled so far, in order
  std::atomic<bool> timedOut{false};
  ServingThreads threads(
      [&](auto deadline, void** tag, bool* ok) { return queue.Next(deadline, tag, ok); },
      [&](void* tag, bool) {
        const auto event = static_cast<int>(reinterpret_cast<intptr_t>(tag));
        if (event < kChain) threads.WillBlock();
        std::unique_lock lock(mu);
        handled = std::max(handled, event);
        cv.notify_all();
        if (event < kChain && !cv.wait_for(lock, 20s, [&] { return handled >= kChain; })) {
          timedOut = true;
        }
      },
      {.MinIdle = 1, .MaxIdle = 8, .IdleExit = 50ms});
  threads.Start();
  for (int round = 0; round < 2; ++round) {
    {
      std::lock_guard lock(mu);
      handled = 0;
    }
    for (int event = 1; event <= kChain; ++event) queue.Push(event);
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return handled >= kChain; })) << round;
    }
    // kChain threads blocked at once; once idle they end, down to one.
    EXPECT_TRUE(Eventually([&] { return threads.Threads() == 1; })) << threads.Threads();
  }
  EXPECT_FALSE(timedOut);
  queue.Shutdown();
  threads.Join();
  EXPECT_EQ(threads.Threads(), 0);
}

// A burst: BurstThreads handlers at once. The hook runs when the last of them is done, again
// when the threads the burst started have ended, and at the next two idle waits; a lone event
// runs it not at all.
TEST(ServingThreadsConcurrencyTest, TheHookRunsAfterABurstAndAfterItsThreadsEnd) {
  constexpr int kBurst = 4;
  FakeQueue queue;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  std::atomic<int> hooks{0};
  ServingThreads threads(
      [&](auto deadline, void** tag, bool* ok) { return queue.Next(deadline, tag, ok); },
      [&](void* tag, bool) {
        if (reinterpret_cast<intptr_t>(tag) == 0) return;  // a lone, quick event
        threads.WillBlock();
        std::unique_lock lock(mu);
        ++inside;
        cv.notify_all();
        cv.wait_for(lock, 20s, [&] { return inside >= kBurst; });
      },
      {.MinIdle = 1,
       .MaxIdle = 8,
       .IdleExit = 50ms,
       .AfterBurst = [&] { ++hooks; },
       .BurstThreads = kBurst,
       .IdleRunsAfterBurst = 2});
  threads.Start();
  queue.Push(0);
  for (int i = 0; i < kBurst; ++i) queue.Push(1);
  EXPECT_TRUE(Eventually([&] { return hooks.load() == 4; })) << hooks.load();
  EXPECT_EQ(threads.Threads(), 1);
  std::this_thread::sleep_for(200ms);  // four more idle waits
  EXPECT_EQ(hooks.load(), 4);
  queue.Shutdown();
  threads.Join();
}

// The hook that runs as the burst's last extra thread ends may take long (a trim): a thread
// about to block reaps the ended threads meanwhile and must not wait for that hook.
TEST(ServingThreadsConcurrencyTest, AThreadThatBlocksNeverWaitsForAnEndingThreadsHook) {
  constexpr int kBurst = 4;
  FakeQueue queue;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  int hooks = 0;
  bool released = false;
  ServingThreads threads(
      [&](auto deadline, void** tag, bool* ok) { return queue.Next(deadline, tag, ok); },
      [&](void*, bool) {
        threads.WillBlock();
        std::unique_lock lock(mu);
        ++inside;
        cv.notify_all();
        cv.wait_for(lock, 20s, [&] { return inside >= kBurst; });
      },
      {.MinIdle = 1,
       .MaxIdle = 8,
       .IdleExit = 50ms,
       .AfterBurst =
           [&] {
             std::unique_lock lock(mu);
             // The first run ends the burst; the second is the ending thread's.
             ++hooks;
             cv.notify_all();
             if (hooks == 2) cv.wait_for(lock, 20s, [&] { return released; });
           },
       .BurstThreads = kBurst,
       .IdleRunsAfterBurst = 0});
  threads.Start();
  for (int i = 0; i < kBurst; ++i) queue.Push(1);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return hooks == 2; }));
  }
  std::atomic<bool> reaped{false};
  std::thread blocker([&] {
    threads.WillBlock();
    reaped = true;
  });
  EXPECT_TRUE(testsupport::Eventually([&] { return reaped.load(); }, 2s));
  {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  blocker.join();
  queue.Shutdown();
  threads.Join();
}

}  // namespace
}  // namespace orbiq::backend::grpcplugin
