/*
 * Keeps one process-wide atomic flag that nothing here clears; once set, exiting goes through
 * _Exit instead of exit.
 */
#include "core/process_exit.h"

#include <atomic>
#include <cstdlib>

namespace orbiq::core {

namespace {
std::atomic<bool> leftRunning{false};
}  // namespace

void MarkWorkLeftRunning() { leftRunning.store(true); }

bool WorkLeftRunning() { return leftRunning.load(); }

void ExitProcess(int code) {
  if (WorkLeftRunning()) std::_Exit(code);
  std::exit(code);
}

}  // namespace orbiq::core
