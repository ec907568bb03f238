/*
 * Attaches a shared flag to a context and finds it again, under a key private to this file.
 */
#include "sqldb/abandonment.h"

namespace orbiq::sqldb {

namespace {
const core::ContextKey<std::shared_ptr<Abandonment>> kAbandonment;
}  // namespace

core::Context WithAbandonment(const core::Context& ctx, std::shared_ptr<Abandonment> abandonment) {
  return core::WithValue(ctx, kAbandonment, std::move(abandonment));
}

// Returns a copy that shares ownership, so the flag can outlive ctx.
std::shared_ptr<Abandonment> AbandonmentOf(const core::Context& ctx) {
  const auto* found = ctx.Value(kAbandonment);
  return found ? *found : nullptr;
}

}  // namespace orbiq::sqldb
