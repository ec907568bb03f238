/*
 * Exercises a thread pool that runs blocking work under two limits, one for the process and one
 * per ThreadShare. Posted work starts at once if both limits allow it, otherwise it waits in line
 * until a thread is free or its context ends, in which case its expiry callback runs instead. The
 * tests hold work inside a Gate so that the limits stay reached while they look at the counters,
 * then release it and watch the line drain. Thread counts come from the operating system, so
 * parked threads that should have ended are noticed too.
 */
#include "sqlengine/query_threads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <vector>

#include "support/eventually.h"

namespace orbiq::sqlengine {
namespace {

using namespace std::chrono_literals;

// Linux lists one directory entry per thread of the process here, so the count includes the test's
// own thread and any others unrelated to the pool.
size_t taskCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Work that records that it started and blocks until released; `expired` records instead.
struct Gate {
  // release must be declared before released, whose initialiser takes the future from it. The
  // callbacks capture this, so the Gate has to outlive them. One set_value opens the gate for
  // good: work that starts later passes straight through.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::vector<std::string> started, expired;

  std::function<void()> work(std::string name) {
    return [this, name, released = released] {
      {
        std::lock_guard lock(mu);
        started.push_back(name);
      }
      // The wait happens after the lock is dropped; holding mu here would stop other work from
      // recording its start and block Started() in the test.
      released.wait();
    };
  }
  std::function<void()> onExpiry(std::string name) {
    return [this, name] {
      std::lock_guard lock(mu);
      expired.push_back(name);
    };
  }
  std::vector<std::string> Started() {
    std::lock_guard lock(mu);
    return started;
  }
  std::vector<std::string> Expired() {
    std::lock_guard lock(mu);
    return expired;
  }
};

using Names = std::vector<std::string>;

TEST(QueryThreadsConcurrency, ShareAndProcessBoundsHold) {
  // Three threads at most, up to two parked, each for one second. With shares of two, a1, a2 and
  // b1 fill the process: a3 is held back by its share, b2 by the total.
  QueryThreads threads(3, 2, 1s);
  auto a = std::make_shared<ThreadShare>(2);
  auto b = std::make_shared<ThreadShare>(2);
  Gate gate;
  const core::Context bg = core::Context::Background();
  threads.Post(a, bg, gate.work("a1"), gate.onExpiry("a1"));
  threads.Post(a, bg, gate.work("a2"), gate.onExpiry("a2"));
  threads.Post(a, bg, gate.work("a3"), gate.onExpiry("a3"));  // beyond a's share
  threads.Post(b, bg, gate.work("b1"), gate.onExpiry("b1"));  // b still has room
  threads.Post(b, bg, gate.work("b2"), gate.onExpiry("b2"));  // beyond the process
  ASSERT_TRUE(testsupport::Eventually([&] { return gate.Started().size() == 3; }));
  std::this_thread::sleep_for(20ms);
  // The pause before this gives a fourth piece of work time to start by mistake; reaching three
  // alone would not show that it stops there. A set is compared because threads may record their
  // starts in any order.
  const Names started = gate.Started();
  EXPECT_EQ(std::set<std::string>(started.begin(), started.end()),
            (std::set<std::string>{"a1", "a2", "b1"}));
  EXPECT_EQ(threads.Running(), 3u);
  EXPECT_EQ(threads.Waiting(), 2u);

  gate.release.set_value();
  ASSERT_TRUE(testsupport::Eventually([&] { return gate.Started().size() == 5; }));
  EXPECT_TRUE(gate.Expired().empty());
  EXPECT_TRUE(testsupport::Eventually([&] { return threads.Running() == 0; }));
  EXPECT_EQ(threads.Waiting(), 0u);
}

TEST(QueryThreadsConcurrency, TheLineRunsOldestFirstOverShares) {
  // With a single thread, work starts strictly one after another, so the recorded order is the
  // order in which the line was served.
  QueryThreads threads(1, 1, 1s);
  auto a = std::make_shared<ThreadShare>(1);
  auto b = std::make_shared<ThreadShare>(1);
  Gate gate;
  const core::Context bg = core::Context::Background();
  // This occupies the only thread, so the four posts below must queue up before anything is
  // released.
  threads.Post(b, bg, gate.work("busy"), gate.onExpiry("busy"));
  ASSERT_TRUE(testsupport::Eventually([&] { return gate.Started().size() == 1; }));
  for (const auto& [share, name] :
       std::vector<std::pair<std::shared_ptr<ThreadShare>, std::string>>{
           {a, "a1"}, {b, "b1"}, {a, "a2"}, {b, "b2"}}) {
    threads.Post(share, bg, gate.work(name), gate.onExpiry(name));
  }
  gate.release.set_value();
  ASSERT_TRUE(testsupport::Eventually([&] { return gate.Started().size() == 5; }));
  // The posts alternate between shares, so serving one share completely before the other would
  // give a1, a2, b1, b2 and fail.
  EXPECT_EQ(gate.Started(), (Names{"busy", "a1", "b1", "a2", "b2"}));
}

TEST(QueryThreadsConcurrency, WorkWhoseContextEndsInLineExpiresInstead) {
  QueryThreads threads(1, 1, 1s);
  auto share = std::make_shared<ThreadShare>(1);
  Gate gate;
  threads.Post(share, core::Context::Background(), gate.work("busy"), gate.onExpiry("busy"));
  ASSERT_TRUE(testsupport::Eventually([&] { return gate.Started().size() == 1; }));

  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  threads.Post(share, ctx, gate.work("late"), gate.onExpiry("late"));
  auto [done, cancelDone] = core::WithCancel(core::Context::Background());
  cancelDone();
  threads.Post(share, done, gate.work("done"), gate.onExpiry("done"));
  // The list is read without waiting, so the expiry callback must have run before Post returned.
  EXPECT_EQ(gate.Expired(), Names{"done"}) << "a context that is done already expires at once";
  cancel();
  // Likewise, cancel() must have run the callback for the queued work by the time it returns, and
  // taken it out of the line.
  EXPECT_EQ(gate.Expired(), (Names{"done", "late"}));
  EXPECT_EQ(threads.Waiting(), 0u);

  gate.release.set_value();
  // Waiting until nothing runs gives the freed thread its chance to pick up the expired work, so
  // the next check means something.
  EXPECT_TRUE(testsupport::Eventually([&] { return threads.Running() == 0; }));
  EXPECT_EQ(gate.Started(), Names{"busy"}) << "expired work never runs";
}

TEST(QueryThreadsConcurrency, ThreadsAreReusedAndEndWhenIdle) {
  QueryThreads threads(16, 2, 100ms);
  auto share = std::make_shared<ThreadShare>(16);
  const core::Context bg = core::Context::Background();
  std::mutex mu;
  std::set<std::thread::id> seen;
  for (int i = 0; i < 20; ++i) {
    std::promise<void> done;
    threads.Post(
        share, bg,
        [&] {
          {
            std::lock_guard lock(mu);
            seen.insert(std::this_thread::get_id());
          }
          done.set_value();
        },
        [] {});
    done.get_future().wait();
    // Without this wait, the next Post could come before the thread has parked and start another
    // one, which would blur the reuse count.
    ASSERT_TRUE(testsupport::Eventually([&] { return threads.Parked() > 0; }));
  }
  EXPECT_LE(seen.size(), 2u) << "one after the other, a waiting thread takes the work";

  // A burst starts threads; afterwards at most two wait, and only for a while.
  std::this_thread::sleep_for(300ms);
  // The pause is three times the 100 ms idle time, so threads parked by the loop have ended and
  // are not in the baseline. Were they counted, the burst would reuse them and grow the total by
  // fewer than six.
  const size_t before = taskCount();
  Gate gate;
  for (int i = 0; i < 6; ++i) threads.Post(share, bg, gate.work("w"), gate.onExpiry("w"));
  ASSERT_TRUE(testsupport::Eventually([&] { return gate.Started().size() == 6; }));
  EXPECT_GE(taskCount(), before + 6);
  gate.release.set_value();
  // Returning to the baseline means that even the two threads allowed to park have ended.
  EXPECT_TRUE(testsupport::Eventually([&] { return taskCount() <= before; }));
}

TEST(QueryThreadsTest, ADataSourceGetsAtMostHalfTheProcess) {
  QueryThreads threads(8, 0, 1s);
  // The limit is the requested number, capped at half the threads and never below one: 100 becomes
  // 4 and 3 stays 3. Zero is raised to 1, and so is the cap of a one-thread pool, whose half
  // rounds down to nothing.
  EXPECT_EQ(threads.ShareLimit(100), 4u);
  EXPECT_EQ(threads.ShareLimit(3), 3u);
  EXPECT_EQ(threads.ShareLimit(0), 1u);
  EXPECT_EQ(QueryThreads(1, 0, 1s).ShareLimit(5), 1u);
  EXPECT_LE(QueryThreads::Shared().MaxThreads(), 256u);
}

}  // namespace
}  // namespace orbiq::sqlengine
