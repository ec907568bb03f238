// Polling for a condition that another thread makes true, for tests of concurrent code.
#pragma once

#include <chrono>
#include <thread>

namespace orbiq::testsupport {

// Polls `done` every few milliseconds until it holds or `limit` has passed; its last answer.
template <class Pred>
bool Eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace orbiq::testsupport
