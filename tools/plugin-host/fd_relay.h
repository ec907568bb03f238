// Copies everything readable from one file descriptor to another on a thread of its own, as the
// host copies a plugin's output into its own log. The relay owns its source descriptor; Stop
// and the destructor may be called from any thread.
#pragma once

#include <atomic>
#include <thread>

#include "core/result.h"

namespace orbiq::pluginhost {

class FdRelay {
 public:
  // Starts copying from `source` (taken over, made non-blocking) to `sink` (borrowed).
  static core::Result<std::unique_ptr<FdRelay>> Start(int source, int sink);
  // Copies what is still readable without waiting, then returns; idempotent.
  void Stop();
  ~FdRelay();

  FdRelay(const FdRelay&) = delete;
  FdRelay& operator=(const FdRelay&) = delete;

 private:
  FdRelay(int source, int sink, int wake) : source_(source), sink_(sink), wake_(wake) {}
  void run();

  const int source_, sink_, wake_;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
};

// Writes all of `size` bytes unless the descriptor fails; returns whether it did.
bool WriteAll(int fd, const char* data, size_t size);

}  // namespace orbiq::pluginhost
