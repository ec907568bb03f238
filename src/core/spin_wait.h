// SpinUntil: a short busy wait before a blocking one, for waiters whose answer usually comes
// within microseconds. Waking a thread blocked on a futex costs tens of microseconds of kernel
// time on both sides (far more in a virtual machine), more than a small database call itself.
#pragma once

#include <chrono>
#include <thread>

#include "core/context.h"

namespace orbiq::core {

// Checks `ready()` until it holds or `limit` has passed; returns its last answer.
template <class Ready>
bool SpinUntil(Ready&& ready, Duration limit) {
  const auto giveUp = Clock::now() + limit;
  while (true) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (Clock::now() >= giveUp) return ready();
    // The thread that sets `ready` may need this core.
    std::this_thread::yield();
  }
}

}  // namespace orbiq::core
