#include "backend/standalone/signal_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace orbiq::backend::standalone {
namespace {

std::atomic<int> earlierHandlerCalls{0};
void earlierHandler(int) { ++earlierHandlerCalls; }

// Every signal here goes to this test process only.
TEST(SignalQueueConcurrency, SignalsFromAnyThreadReachTheWaiterAndTheOldHandlersReturn) {
  struct sigaction earlier {};
  earlier.sa_handler = earlierHandler;
  sigemptyset(&earlier.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGTERM, &earlier, &saved), 0);
  {
    auto queue = SignalQueue::Create();
    ASSERT_TRUE(queue.ok()) << queue.error().message();
    EXPECT_THROW((void)SignalQueue::Create(), core::ProgrammingError);

    // One that came before the wait is kept for it.
    ::kill(::getpid(), SIGINT);
    EXPECT_EQ((*queue)->Wait(), SIGINT);
    std::thread sender([] { ::kill(::getpid(), SIGTERM); });
    EXPECT_EQ((*queue)->Wait(), SIGTERM);
    sender.join();
  }
  EXPECT_EQ(earlierHandlerCalls.load(), 0);
  ::kill(::getpid(), SIGTERM);
  EXPECT_EQ(earlierHandlerCalls.load(), 1);
  ::sigaction(SIGTERM, &saved, nullptr);
}

}  // namespace
}  // namespace orbiq::backend::standalone
