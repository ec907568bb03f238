#include "backend/grpcplugin/call_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orbiq::backend::grpcplugin {
namespace {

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

}  // namespace
}  // namespace orbiq::backend::grpcplugin
