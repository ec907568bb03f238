// Abandonment: how the caller of a pool operation says that it answered without waiting for the
// operation (the driver did not return in time after its deadline). A pool operation run under
// a context that carries one closes its connection when the operation finally ends, on that
// operation's own thread, instead of handing it back: a call that outlived its caller leaves
// a connection in an unknown state. Raising is thread-safe and final.
#pragma once

#include <atomic>
#include <memory>

#include "core/context.h"

namespace orbiq::sqldb {

class Abandonment {
 public:
  void Raise() { raised_.store(true); }
  bool Raised() const { return raised_.load(); }

 private:
  std::atomic<bool> raised_{false};
};

// ctx with `abandonment` for the pool operations run under it.
core::Context WithAbandonment(const core::Context& ctx, std::shared_ptr<Abandonment> abandonment);
// The abandonment carried by ctx, or null.
std::shared_ptr<Abandonment> AbandonmentOf(const core::Context& ctx);

}  // namespace orbiq::sqldb
