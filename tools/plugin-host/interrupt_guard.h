// Turns SIGINT, SIGTERM and SIGHUP sent to plugin-host into one callback on a thread of its own,
// so that an interrupted run still stops the plugin it started. Construct it before any other
// thread exists: the signals are blocked for the whole process and waited for by its thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace orbiq::pluginhost {

class InterruptGuard {
 public:
  // `onSignal` runs on the guard's thread with the signal number; it is expected to end the
  // process.
  explicit InterruptGuard(std::function<void(int)> onSignal);
  ~InterruptGuard();

  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  std::function<void(int)> onSignal_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace orbiq::pluginhost
