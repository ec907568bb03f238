#include "backend/grpcplugin/call_cancel_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace orbiq::backend::grpcplugin {
namespace {

using namespace std::chrono_literals;
using SystemClock = std::chrono::system_clock;

// Many threads' calls at once, each as a table row says: a cancelled call is cancelled exactly
// once; one that is not, or that ends before the watch's first look, never; nor one cancelled
// at the end of its deadline, which ends its context itself; and no cancel runs once a call's
// watch has ended.
TEST(CallCancelWatchConcurrencyTest, CancelsExactlyTheCancelledCalls) {
  constexpr auto kInterval = 5ms;
  CallCancelWatch watch(kInterval);
  enum Kind { Quick, Cancelled, Running, NearDeadline };
  struct Outcome {
    std::atomic<int> cancels{0};
    std::atomic<int> probes{0};
    std::chrono::steady_clock::duration lasted{};
  };
  auto run = [&](Kind kind, Outcome& out) {
    std::atomic<bool> cancelled{kind == NearDeadline};
    const core::CancelFunc cancel = [&out] { ++out.cancels; };
    const auto deadline =
        kind == NearDeadline ? SystemClock::now() + kInterval / 2 : SystemClock::time_point::max();
    const auto start = std::chrono::steady_clock::now();
    {
      CallCancelWatch::Watched watched(
          watch,
          [&] {
            ++out.probes;
            return cancelled.load();
          },
          deadline, cancel);
      if (kind == Cancelled) {
        std::this_thread::sleep_for(kInterval);
        cancelled = true;
        for (auto end = std::chrono::steady_clock::now() + 10s;
             out.cancels == 0 && std::chrono::steady_clock::now() < end;) {
          std::this_thread::sleep_for(1ms);
        }
      } else if (kind != Quick) {
        std::this_thread::sleep_for(20 * kInterval);
      }
    }
    out.lasted = std::chrono::steady_clock::now() - start;
    // Past the watch: a cancel now must reach nobody.
    cancelled = true;
    std::this_thread::sleep_for(3 * kInterval);
  };

  constexpr int kThreads = 8, kCallsEach = 12;
  std::vector<Outcome> outcomes(kThreads * kCallsEach);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) run(Kind(i % 4), outcomes[t * kCallsEach + i]);
    });
  }
  for (auto& t : threads) t.join();
  for (int n = 0; n < kThreads * kCallsEach; ++n) {
    const Kind kind = Kind(n % kCallsEach % 4);
    SCOPED_TRACE(testing::Message() << "call " << n << " kind " << kind);
    EXPECT_EQ(outcomes[n].cancels, kind == Cancelled ? 1 : 0);
    // A quick call that a loaded machine held up past the interval may have been looked at.
    if (kind == Quick && outcomes[n].lasted < kInterval) {
      EXPECT_EQ(outcomes[n].probes, 0);
    }
    if (kind == Running) {
      EXPECT_GT(outcomes[n].probes, 0);
    }
  }
}

}  // namespace
}  // namespace orbiq::backend::grpcplugin
