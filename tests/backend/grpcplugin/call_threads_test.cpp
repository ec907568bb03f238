/*
 * Checks how CallThreads creates, reuses and ends its threads: its destructor waits for started
 * calls, the number of threads grows with calls that block, and idle threads serve later calls
 * until a timeout ends them. Thread and idle counts change in the background, so the tests poll
 * for them.
 */
#include "backend/grpcplugin/call_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace orbiq::backend::grpcplugin {
namespace {

using namespace std::chrono_literals;

// Polls `done` for up to 10 s.
template <class Pred>
bool eventually(Pred done) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // A last look, for a condition that came true during the final sleep.
  return done();
}

// Four starters with 50 calls each make 200. The starters are joined inside the block, so no Start
// can run during destruction; every tenth call sleeps so that some may still be running then.
TEST(CallThreadsConcurrencyTest, DestructionWaitsForEveryCall) {
  std::atomic<int> finished{0};
  {
    CallThreads threads;
    std::vector<std::thread> starters;
    for (int s = 0; s < 4; ++s) {
      starters.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          threads.Start([&finished, i] {
            if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++finished;
          });
        }
      });
    }
    for (auto& t : starters) t.join();
  }
  EXPECT_EQ(finished.load(), 200);
}

// Every call waits until all of them run: a pool with a fixed size below 64 would never finish.
TEST(CallThreadsConcurrencyTest, CallsThatWaitForEachOtherAllRun) {
  constexpr int kCalls = 64;
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  CallThreads threads;
  for (int round = 0; round < 2; ++round) {
    // Written without the lock: the previous round ended only after its 64 calls were done and
    // their threads idle.
    running = 0;
    std::atomic<int> done{0};
    for (int i = 0; i < kCalls; ++i) {
      threads.Start([&] {
        std::unique_lock lock(mu);
        if (++running == kCalls) cv.notify_all();
        cv.wait(lock, [&] { return running >= kCalls; });
        ++done;
      });
    }
    ASSERT_TRUE(eventually([&] { return done == kCalls; })) << "round " << round;
    // Waits for idle threads, not just finished calls. Otherwise the next round could start while
    // threads were still busy, and the total might pass 64.
    ASSERT_TRUE(eventually([&] { return threads.IdleThreads() == kCalls; }));
  }
  // The second round ran on the threads of the first.
  EXPECT_EQ(threads.Threads(), static_cast<size_t>(kCalls));
}

TEST(CallThreadsConcurrencyTest, SequentialCallsShareOneThreadThatEndsWhenIdle) {
  CallThreads threads(200ms);
  std::mutex mu;
  std::set<std::thread::id> ids;
  for (int i = 0; i < 20; ++i) {
    threads.Start([&] {
      std::lock_guard lock(mu);
      ids.insert(std::this_thread::get_id());
    });
    // The next call starts only once the single thread is idle again, which is why all 20 calls
    // report one thread ID.
    ASSERT_TRUE(eventually([&] { return threads.IdleThreads() == 1; }));
  }
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(threads.Threads(), 1u);
  // With no further calls, the 200 ms idle limit lets the thread end and the count drop to zero.
  EXPECT_TRUE(eventually([&] { return threads.Threads() == 0; }));
  // A call after that gets a new thread.
  std::atomic<bool> ran{false};
  threads.Start([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

}  // namespace
}  // namespace orbiq::backend::grpcplugin
