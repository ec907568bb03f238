/*
 * Sets the limit on abandoned calls and refuses new ones once the shared count reaches it.
 */
#include "sqlengine/deadline_guard.h"

#include <algorithm>

namespace orbiq::sqlengine {

const core::Error ErrorStuckCalls =
    core::NewError("too many database calls of this data source are stuck past their deadline");

// A limit of 0 would make CheckRoom refuse the very first call (0 >= 0), so the minimum is 1.
DeadlineGuard::DeadlineGuard(int64_t maxStuck, std::shared_ptr<CallThreads> threads,
                             core::Duration grace)
    : maxStuck_(std::max<int64_t>(maxStuck, 1)), threads_(std::move(threads)), grace_(grace) {}

core::Error DeadlineGuard::CheckRoom() const {
  if (stuck_->load() >= maxStuck_) return ErrorStuckCalls;
  return {};
}

}  // namespace orbiq::sqlengine
