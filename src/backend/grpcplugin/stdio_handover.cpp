/*
 * Passes chunks from blocked Offer calls to Take calls, with one slot per channel. One mutex
 * guards the shared state and one condition variable serves both sides, so a change wakes all
 * waiters and each rechecks its own condition.
 */
#include "backend/grpcplugin/stdio_handover.h"

#include <utility>

#include "core/mutex.h"

namespace orbiq::backend::grpcplugin {

bool StdioHandover::Offer(StdioChunk chunk) {
  core::UniqueLock lock(mu_);
  Slot& slot = slots_[static_cast<int>(chunk.channel)];
  if (closed_) return false;
  // With 3 chunks taken so far the ticket is 4, and the wait below succeeds once Take raises the
  // count to 4.
  const uint64_t ticket = slot.taken + 1;
  slot.chunk = std::move(chunk);
  slot.order = ++offers_;
  changed_.notify_all();
  changed_.wait(lock, [&]() ORBIQ_REQUIRES(mu_) { return closed_ || slot.taken >= ticket; });
  // A chunk taken just before Close still counts as delivered, so this test comes before the
  // closed case.
  if (slot.taken >= ticket) return true;
  slot.chunk.reset();
  return false;
}

std::optional<StdioChunk> StdioHandover::Take(const core::Context& ctx) {
  // Wake this waiter when the call ends. The callback may still run after Take returned; it
  // only touches the hand-over, which outlives every call.
  auto unregister = core::AfterFunc(ctx, [this] {
    // Locking first keeps this wake-up from falling between a waiter's check and its sleep.
    core::MutexLock lock(mu_);
    changed_.notify_all();
  });
  std::optional<StdioChunk> out;
  {
    core::UniqueLock lock(mu_);
    changed_.wait(lock, [&]() ORBIQ_REQUIRES(mu_) {
      return closed_ || ctx.Done() || slots_[0].chunk.has_value() || slots_[1].chunk.has_value();
    });
    if (!closed_ && !ctx.Done()) {
      Slot* first = nullptr;
      for (Slot& slot : slots_) {
        if (slot.chunk && (first == nullptr || slot.order < first->order)) first = &slot;
      }
      out = std::move(first->chunk);
      first->chunk.reset();
      ++first->taken;
      changed_.notify_all();
    }
  }
  unregister();
  return out;
}

void StdioHandover::Close() {
  core::MutexLock lock(mu_);
  closed_ = true;
  changed_.notify_all();
}

}  // namespace orbiq::backend::grpcplugin
