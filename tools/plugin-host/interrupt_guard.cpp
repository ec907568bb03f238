/*
 * Blocks three termination signals, then starts a thread that collects them with sigtimedwait and
 * passes each to onSignal_ until the destructor sets the stop flag and joins it.
 */
#include "interrupt_guard.h"

#include <signal.h>

#include <cerrno>
#include <ctime>

namespace orbiq::pluginhost {

namespace {

sigset_t guardedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
}

}  // namespace

InterruptGuard::InterruptGuard(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  const sigset_t set = guardedSignals();
  // A new thread inherits its creator's mask, so the blocking must come first.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread([this, set] {
    // Woken every 100 ms to notice the destructor; a signal is taken at once.
    const timespec tick{0, 100 * 1000 * 1000};
    while (!stop_.load()) {
      const int sig = sigtimedwait(&set, nullptr, &tick);
      if (sig > 0) onSignal_(sig);
    }
  });
}

InterruptGuard::~InterruptGuard() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace orbiq::pluginhost
