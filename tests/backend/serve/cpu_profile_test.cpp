/*
 * Takes a real CPU profile of this process and checks that a second one is refused while the first
 * is running, that the result begins with a pprof header, and that profiling can start again
 * afterwards.
 */
#include "backend/serve/cpu_profile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace orbiq::backend::serve {
namespace {

// Keeps the processor busy instead of sleeping, since a CPU profile samples time spent computing.
// The volatile variable stops the compiler from dropping the arithmetic.
void burnCpu(std::chrono::milliseconds length) {
  volatile uint64_t sink = 0;
  const auto until = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < until) sink = sink * 31 + 7;
}

TEST(CpuProfileTest, OneProfileAtATimeInThePprofFormat) {
  auto first = CpuProfile::Start(::testing::TempDir());
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto second = CpuProfile::Start(::testing::TempDir());
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(core::Is(second.error(), ErrorProfileInProgress));
  EXPECT_EQ(second.error().message(), "CPU profiling already in use");

  burnCpu(std::chrono::milliseconds(200));
  auto bytes = (*first)->Finish();
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  // The legacy CPU profile header: header words 0 and 3, version 0, the sampling period, 0.
  ASSERT_GE(bytes->size(), 5 * sizeof(uintptr_t));
  uintptr_t header[5];
  // Copied out because the byte buffer need not be aligned for machine words.
  std::memcpy(header, bytes->data(), sizeof(header));
  EXPECT_EQ(header[0], 0u);
  EXPECT_EQ(header[1], 3u);
  EXPECT_EQ(header[2], 0u);
  EXPECT_GT(header[3], 0u);

  // Destroys the first profile before the new attempt.
  first->reset();
  EXPECT_TRUE(CpuProfile::Start(::testing::TempDir()).ok())
      << "free again once the first has finished";
}

}  // namespace
}  // namespace orbiq::backend::serve
