/*
 * Runs StdioHandover from several threads at once. An offer waits for a taker and a take waits for
 * a chunk, so the tests check that each chunk is delivered once and that cancelling or closing
 * ends the waits.
 */
#include "backend/grpcplugin/stdio_handover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace orbiq::backend::grpcplugin {
namespace {

TEST(StdioHandoverConcurrencyTest, EveryChunkReachesExactlyOneTaker) {
  StdioHandover handover;
  constexpr int kChunks = 500;
  std::vector<std::thread> offerers;
  for (StdioChannel channel : {StdioChannel::Stdout, StdioChannel::Stderr}) {
    offerers.emplace_back([&, channel] {
      for (int i = 0; i < kChunks; ++i) ASSERT_TRUE(handover.Offer({channel, std::to_string(i)}));
    });
  }
  std::mutex mu;
  // Indexed by the channel's enum value, so Stdout and Stderr must be 0 and 1.
  std::vector<std::vector<int>> seen(2);
  std::atomic<int> taken{0};
  std::vector<std::thread> takers;
  for (int t = 0; t < 3; ++t) {
    takers.emplace_back([&] {
      auto [ctx, cancel] = core::WithCancel(core::Context::Background());
      // A taker leaves either here or when Take returns nothing after Close.
      while (taken.load() < 2 * kChunks) {
        auto chunk = handover.Take(ctx);
        if (!chunk) return;
        std::lock_guard lock(mu);
        seen[static_cast<int>(chunk->channel)].push_back(std::stoi(chunk->data));
        // Only one taker can see the count reach 1000 (2 channels of 500), so Close runs once,
        // after the last chunk was taken.
        if (++taken == 2 * kChunks) handover.Close();  // wakes the other takers
      }
    });
  }
  for (auto& t : offerers) t.join();
  for (auto& t : takers) t.join();
  for (auto& channel : seen) {
    // Takers may record chunks out of order. Once sorted, 500 entries with i at position i rule
    // out both losses and duplicates.
    std::sort(channel.begin(), channel.end());
    ASSERT_EQ(channel.size(), static_cast<size_t>(kChunks));
    for (int i = 0; i < kChunks; ++i) EXPECT_EQ(channel[static_cast<size_t>(i)], i);
  }
}

TEST(StdioHandoverConcurrencyTest, CancellationAndCloseWakeWaiters) {
  StdioHandover handover;
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  std::thread taker([&, ctx = ctx] { EXPECT_FALSE(handover.Take(ctx)); });
  // May run before or after Take starts waiting; both must return nothing.
  cancel();
  taker.join();

  // An offer nobody takes waits until the hand-over closes, then reports it.
  std::thread offerer([&] { EXPECT_FALSE(handover.Offer({StdioChannel::Stdout, "x"})); });
  // Gives the offer time to block. If the thread starts late, Offer meets a closed hand-over and
  // still returns false.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  handover.Close();
  offerer.join();
  EXPECT_FALSE(handover.Offer({StdioChannel::Stderr, "y"}));
  EXPECT_FALSE(handover.Take(core::Context::Background()));
}

}  // namespace
}  // namespace orbiq::backend::grpcplugin
