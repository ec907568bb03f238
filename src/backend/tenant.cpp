/*
 * Stores and reads a call's tenant identifier in its context, under one key private to this code.
 */
#include "backend/tenant.h"

#include <utility>

namespace orbiq::backend {
namespace {
const core::ContextKey<std::string> tenantIDKey;
}  // namespace

core::Context WithTenantID(const core::Context& ctx, std::string tenantID) {
  return core::WithValue(ctx, tenantIDKey, std::move(tenantID));
}

std::string_view TenantIDFromContext(const core::Context& ctx) {
  const std::string* id = ctx.Value(tenantIDKey);
  // Refers to the stored string without copying it.
  return id == nullptr ? std::string_view() : std::string_view(*id);
}

}  // namespace orbiq::backend
