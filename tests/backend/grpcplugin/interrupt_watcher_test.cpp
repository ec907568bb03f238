#include "backend/grpcplugin/interrupt_watcher.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orbiq::backend::grpcplugin {
namespace {

TEST(InterruptWatcherConcurrencyTest, CountsInterruptsFromAnyThreadAndNeverEnds) {
  std::mutex mu;
  std::vector<std::string> lines;
  auto logger = log::NewLineLogger(
      [&](std::string_view line) {
        std::lock_guard lock(mu);
        lines.emplace_back(line);
      },
      {.threshold = log::LevelTrace});
  auto countLines = [&] {
    std::lock_guard lock(mu);
    return lines.size();
  };
  {
    InterruptWatcher watcher(logger);
    // A thread that blocks SIGINT leaves it to the others; delivery to any thread runs the
    // process-wide handler.
    std::thread blocked([] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGINT);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      kill(getpid(), SIGINT);
    });
    blocked.join();
    std::thread other([] { raise(SIGINT); });
    other.join();
    raise(SIGINT);
    for (int i = 0; i < 200 && countLines() < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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

}  // namespace
}  // namespace orbiq::backend::grpcplugin
