/*
 * Checks how DeadlineGuard runs a blocking call on a CallThreads thread and stops waiting for it
 * once the context is done and the grace has passed. Calls that return in time hand back their
 * result; a stuck one yields an empty result, is counted, and can use up the guard's room until it
 * ends. Promises hold the stuck calls in place and release them after the guard has returned. The
 * last test covers thread reuse and idle expiry of CallThreads by itself.
 */
#include "sqlengine/deadline_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "support/eventually.h"

namespace orbiq::sqlengine {
namespace {

using namespace std::chrono_literals;

// Records the thread on which it is destroyed.
struct Tracked {
  std::shared_ptr<std::promise<std::thread::id>> destroyedOn;
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
  // The move empties the source, so of all the moved objects just the final holder sets the
  // promise. A second set_value would throw inside a destructor and end the process.
  Tracked(Tracked&& other) noexcept : destroyedOn(std::move(other.destroyedOn)) {}
  Tracked& operator=(Tracked&&) = default;
  explicit Tracked(std::shared_ptr<std::promise<std::thread::id>> p) : destroyedOn(std::move(p)) {}
  ~Tracked() {
    if (destroyedOn) destroyedOn->set_value(std::this_thread::get_id());
  }
};

// One stuck call fills this guard, and the grace after the deadline is 100 ms. threads must stay
// declared before guard, whose initializer uses it.
struct Guard {
  std::shared_ptr<CallThreads> threads = std::make_shared<CallThreads>(4, 1s);
  DeadlineGuard guard{1, threads, 100ms};
};

TEST(DeadlineGuardTest, CallsThatReturnGiveTheirResult) {
  struct Case {
    std::string name;
    core::Duration timeout;  // 0: a context that is never done
    core::Duration takes;
  };
  // In the second case the deadline passes at 20 ms, but the call ends at 60 ms, before the grace
  // runs out at about 120 ms, so its result still counts.
  const std::vector<Case> cases = {
      {"well within the deadline", 1s, 0ms},
      {"after the deadline, within the grace", 20ms, 60ms},
      {"no deadline", 0ms, 150ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Guard g;
    auto [ctx, cancel] = c.timeout.count()
                             ? core::WithTimeout(core::Context::Background(), c.timeout)
                             : core::WithCancel(core::Context::Background());
    core::ScopedCancel scoped(cancel);
    std::thread::id ranOn;
    auto got = g.guard.Run<int>(ctx, [&](const core::Context&) {
      ranOn = std::this_thread::get_id();
      std::this_thread::sleep_for(c.takes);
      return 7;
    });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 7);
    // The call runs on another thread even when it finishes at once.
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(g.guard.Stuck(), 0);
  }
}

TEST(DeadlineGuardConcurrency, StuckCallIsAbandonedAndEndsOnItsOwnThread) {
  Guard g;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto destroyed = std::make_shared<std::promise<std::thread::id>>();
  auto destroyedOn = destroyed->get_future();
  std::promise<std::thread::id> callThread;
  auto callThreadId = callThread.get_future();
  // Reading callThreadId later synchronizes with set_value, which makes this plain pointer
  // readable on the test thread without a lock.
  std::shared_ptr<sqldb::Abandonment> abandonment;  // set before callThread

  // The clock starts before the deadline is set, so the deadline cannot precede it.
  const auto start = std::chrono::steady_clock::now();
  auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), 50ms);
  core::ScopedCancel scoped(cancel);
  auto got = g.guard.Run<Tracked>(ctx, [&, destroyed, released](const core::Context& guarded) {
    abandonment = sqldb::AbandonmentOf(guarded);
    callThread.set_value(std::this_thread::get_id());
    released.wait();  // a driver that ignores the cancel
    return Tracked(destroyed);
  });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(got);
  // 50 ms of deadline plus 100 ms of grace.
  EXPECT_GE(took, 150ms) << "deadline and grace";
  EXPECT_LT(took, 1s);
  const std::thread::id ranOn = callThreadId.get();
  ASSERT_TRUE(abandonment);
  EXPECT_TRUE(abandonment->Raised()) << "its pool operation closes the connection";
  EXPECT_EQ(g.guard.Stuck(), 1);
  EXPECT_EQ(g.guard.CheckRoom(), ErrorStuckCalls);
  EXPECT_EQ(g.guard.CheckRoom().message(),
            "too many database calls of this data source are stuck past their deadline");

  release.set_value();
  // The caller has gone, so the Tracked value returned late is destroyed on the thread that made
  // it.
  EXPECT_EQ(destroyedOn.get(), ranOn) << "its result is dropped there";
  // The count falls a moment after the result is destroyed, hence the polling.
  EXPECT_TRUE(testsupport::Eventually([&] { return g.guard.Stuck() == 0; }));
  EXPECT_FALSE(g.guard.CheckRoom());
}

TEST(DeadlineGuardConcurrency, CancelledRequestIsAbandonedToo) {
  Guard g;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  // The context has no deadline, so the cancel after 20 ms is what starts the grace.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  auto got = g.guard.Run<int>(ctx, [released](const core::Context&) {
    released.wait();
    return 1;
  });
  canceller.join();
  EXPECT_FALSE(got);
  // The call is released only after Run has returned, so Run cannot have waited for its result.
  release.set_value();
  EXPECT_TRUE(testsupport::Eventually([&] { return g.guard.Stuck() == 0; }));
}

TEST(CallThreadsConcurrency, ThreadsAreReusedAndEndWhenIdle) {
  auto threads = std::make_shared<CallThreads>(2, 100ms);
  std::mutex mu;
  std::set<std::thread::id> seen;
  for (int i = 0; i < 20; ++i) {
    std::promise<void> done;
    ASSERT_TRUE(threads->Post([&] {
      {
        std::lock_guard lock(mu);
        seen.insert(std::this_thread::get_id());
      }
      done.set_value();
    }));
    done.get_future().wait();
    // Work posted before the thread has parked may start a second one, which is why up to two ids
    // are accepted below.
    std::this_thread::sleep_for(1ms);  // the thread parks again
  }
  EXPECT_LE(seen.size(), 2u) << "one after the other, the parked thread takes the work";

  // A burst starts threads; afterwards at most two wait, and only for a while.
  auto taskCount = [] {
    // On Linux this directory has one entry for each thread of the process.
    size_t n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task"))
      ++n;
    return n;
  };
  // Longer than the 100 ms idle time, so threads parked by the loop above are gone before the
  // baseline is taken.
  std::this_thread::sleep_for(300ms);
  const size_t before = taskCount();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  // Six blocked tasks need six threads at once: the limit of 2 bounds the threads that park, not
  // those that work.
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(threads->Post([&, released] {
      ++started;
      released.wait();
    }));
  }
  ASSERT_TRUE(testsupport::Eventually([&] { return started == 6; }));
  EXPECT_GE(taskCount(), before + 6);
  release.set_value();
  EXPECT_TRUE(testsupport::Eventually([&] { return taskCount() <= before; }));
}

}  // namespace
}  // namespace orbiq::sqlengine
