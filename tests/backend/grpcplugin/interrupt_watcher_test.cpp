#include "backend/grpcplugin/interrupt_watcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orbiq::backend::grpcplugin {
namespace {

TEST(InterruptWatcherConcurrencyTest, CountsInterruptsFromAnyThreadAndNeverEnds) {
  std::mutex mu;
  std::vector<std::string> lines;
  auto logger = observability::log::NewLineLogger(
      [&](std::string_view line) {
        std::lock_guard lock(mu);
        lines.emplace_back(line);
      },
      {.threshold = observability::log::LevelTrace});
  // Each signal waits for the line of the one before: a signal sent while another one is
  // still pending may merge with it.
  auto waitForLines = [&](size_t count) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mu);
        if (lines.size() >= count) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  {
    InterruptWatcher watcher(logger);
    // Sent while this thread and the sender block it, the signal can reach only the watcher's
    // own thread. (Here ThreadSanitizer, which postpones a handler until the receiving thread
    // enters a blocking call or leaves an intercepted one, sometimes lost one that reached a
    // thread busy in pthread_create.)
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    std::thread blocked([] { kill(getpid(), SIGINT); });
    blocked.join();
    const bool fromBlockedThreads = waitForLines(1);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    ASSERT_TRUE(fromBlockedThreads) << "kill from threads that block the signal";
    std::thread other([] { raise(SIGINT); });
    other.join();
    ASSERT_TRUE(waitForLines(2)) << "raise on another thread";
    raise(SIGINT);
    ASSERT_TRUE(waitForLines(3)) << "raise on this thread";
  }
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(R"("@level":"trace")"), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(R"("@message":"plugin received interrupt signal, ignoring")"),
              std::string::npos);
    EXPECT_NE(lines[i].find("\"count\":" + std::to_string(i + 1)), std::string::npos) << lines[i];
  }
  // Still ignored once the watcher is gone.
  raise(SIGINT);
}

// A process out of descriptors gets an error it can report instead of an abort. The pipe is made
// once per process, so the case runs in a freshly started copy of this test program.
TEST(InterruptWatcherDeathTest, SignalPipeFailsWhenNoDescriptorIsLeft) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP()
      << "the sanitizer runtimes need descriptors of their own (UBSan's type checks open pipes)";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 0;
        setrlimit(RLIMIT_NOFILE, &limit);
        const core::Error err = PrepareSignalPipe();
        std::fputs(err ? err.message().c_str() : "no error", stderr);
        std::_Exit(err ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^pipe2: Too many open files$");
}

}  // namespace
}  // namespace orbiq::backend::grpcplugin
